# Run by `cmake --install`: writes SHA256SUMS beside the installed modules, one
# "<hash>  <file>" line per module and facts file, in name order (the format sha256sum -c reads).
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(sums "")
foreach(name IN LISTS GAUGE_RELEASE_MODULES)
    file(SHA256 "${folder}/${name}.gau" hash)
    string(APPEND sums "${hash}  ${name}.gau\n")
    if(EXISTS "${folder}/${name}.facts.json")
        file(SHA256 "${folder}/${name}.facts.json" hash)
        string(APPEND sums "${hash}  ${name}.facts.json\n")
    endif()
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
message(STATUS "Checksums: ${folder}/SHA256SUMS")
