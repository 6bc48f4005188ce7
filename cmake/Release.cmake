# The release: the shipped gauge modules, each with its facts file (what
# `panelhost check` and `fuzz` judge it by), in one folder ready to copy into the
# simulator, with a SHA-256 checksum list.
#
#   cmake --build build --target release      -> build/release/ (and the Windows package, below)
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

# The Windows package: the program with the files it reads from beside itself in
# bin/, the shipped modules and their facts files in modules/ (the folder the
# program looks in for a module given by name: ../modules from its own), a
# README.txt, and the manual pages a Windows user needs beside the program's help
# (the scenario and timeline grammar), as text, in build/panelhost-<version>-win32.zip. Part of every build, so the
# tests find it made; `release` makes it too.
get_property(beside_program GLOBAL PROPERTY PANELHOST_BESIDE_PROGRAM)
set(windows_package_docs ${CMAKE_SOURCE_DIR}/docs/scenario-files.md)
set(windows_package_name panelhost-${PROJECT_VERSION}-win32)
set(GAUGE_WINDOWS_PACKAGE ${CMAKE_BINARY_DIR}/${windows_package_name}.zip)
add_custom_command(OUTPUT ${GAUGE_WINDOWS_PACKAGE}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/win_package.py
            --out ${GAUGE_WINDOWS_PACKAGE} --name ${windows_package_name} --version ${PROJECT_VERSION}
            --readme ${CMAKE_SOURCE_DIR}/docs/windows-readme.txt
            --bin $<TARGET_FILE:panelhost> ${beside_program}
            --modules ${shipped_files} ${shipped_facts}
            --docs ${windows_package_docs}
    DEPENDS panelhost ${shipped} ${beside_program} ${shipped_facts} ${windows_package_docs}
            ${CMAKE_SOURCE_DIR}/scripts/win_package.py ${CMAKE_SOURCE_DIR}/docs/windows-readme.txt
    COMMENT "Packing panelhost for Windows in ${GAUGE_WINDOWS_PACKAGE}"
    VERBATIM)
add_custom_target(windows_package ALL DEPENDS ${GAUGE_WINDOWS_PACKAGE})
add_dependencies(release windows_package)
