# The release: the shipped gauge modules, each with its facts file (what
# `panelhost check` and `fuzz` judge it by), in one folder ready to copy into the
# simulator, with a SHA-256 checksum list.
#
#   cmake --build build --target release      -> build/release/
#   cmake --install build --prefix <folder>   (after building the modules)
#
# Included after every gauge folder, so the list of shipped modules is complete.
get_property(shipped GLOBAL PROPERTY GAUGE_SHIPPED_MODULES)
list(SORT shipped)
set(shipped_files)
foreach(name IN LISTS shipped)
    list(APPEND shipped_files ${GAUGE_MODULE_DIR}/${name}.gau)
    if(EXISTS ${GAUGE_MODULE_DIR}/${name}.facts.json)
        list(APPEND shipped_facts ${GAUGE_MODULE_DIR}/${name}.facts.json)
    endif()
endforeach()

install(FILES ${shipped_files} ${shipped_facts} DESTINATION .)
install(CODE "set(GAUGE_RELEASE_MODULES \"${shipped}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake)

set(GAUGE_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
add_custom_target(release
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${GAUGE_RELEASE_DIR}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${GAUGE_RELEASE_DIR}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/module_sizes.py ${shipped_files}
    DEPENDS ${shipped}
    COMMENT "Putting the shipped modules and SHA256SUMS in ${GAUGE_RELEASE_DIR}"
    VERBATIM)
