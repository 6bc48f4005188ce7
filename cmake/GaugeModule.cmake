# add_gauge_module(<name> SOURCES <files> ART <script> BITMAPS <ids> [LIBRARIES <libs>]
#                  [COMPANY <text>] [OUTPUT_DIR <dir>] [FACTS <file>] [HEADER <file name>])
#
# A module built into the default folder (no OUTPUT_DIR) is shipped by the release
# (cmake/Release.cmake); test modules name an OUTPUT_DIR of their own.
#
# Builds <name>.gau: a 32-bit Windows DLL whose export directory is named
# "<name>.gau" and exports exactly ImportTable (ordinal 1) and Linkage (ordinal 2)
# as data. ART is a Python script that draws the module's bitmaps; it is run as
# `ART --out <dir>` and writes <dir>/0xNNNN.bmp for each id in BITMAPS, which are
# embedded as bitmap resources of language 1033 next to the version resource. The
# script is also given the ids listed here, and refuses in one line to build a
# bitmap listed but not drawn, or drawn but not listed.
# HEADER names a C++ header the art script writes from its constants (the sizes,
# positions and colours its pictures are drawn with: artwork/header.py), into the
# folder <name>_generated of the gauge's build folder; the module has that folder
# on its include path, and the caller gets it as GAUGE_GENERATED_DIR_<name> for its
# tests.
# LIBRARIES may add user32 for the two text gauges; a module imports nothing else
# but the kernel library and the C runtime.
# The linker writes <name>.map beside the module (its functions' addresses, for
# naming the frames of a crash); the release does not ship it.
# FACTS names the gauge's facts file (the thresholds and handler events that
# `panelhost check` and `fuzz` judge it by); it lands beside the module as
# <name>.facts.json and ships with it.

# Compile and link flags of all module code, the framework included.
add_library(gauge_module_flags INTERFACE)
target_compile_options(gauge_module_flags INTERFACE
    -O2 -msse2 -mfpmath=sse -mstackrealign
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -Wall -Wextra -Werror -Wno-missing-field-initializers)
target_link_options(gauge_module_flags INTERFACE
    -static -s
    # Drops every function and datum nothing refers to (the exports, the entry
    # point, the resources and the constructor lists stay roots).
    -Wl,--gc-sections
    -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat)

set(GAUGE_COMPANY_NAME "Twin Panel Gauges" CACHE STRING "CompanyName of every module's version resource")
set(GAUGE_ARTWORK_DIR ${CMAKE_SOURCE_DIR}/artwork)

function(add_gauge_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ART;OUTPUT_DIR;FACTS;HEADER" "SOURCES;BITMAPS;LIBRARIES")
    if(NOT arg_SOURCES OR NOT arg_ART OR NOT arg_BITMAPS)
        message(FATAL_ERROR "add_gauge_module(${name}): SOURCES, ART and BITMAPS are required")
    endif()
    if(NOT arg_OUTPUT_DIR)
        set(arg_OUTPUT_DIR ${GAUGE_MODULE_DIR})
        # Modules in the default folder are the ones the release ships.
        set_property(GLOBAL APPEND PROPERTY GAUGE_SHIPPED_MODULES ${name})
    endif()
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}_generated)

    # Artwork: drawn by code at build time.
    set(bitmap_files)
    set(bitmap_lines)
    foreach(id IN LISTS arg_BITMAPS)
        math(EXPR decimal "${id}" OUTPUT_FORMAT DECIMAL)
        list(APPEND bitmap_files ${gen}/art/${id}.bmp)
        string(APPEND bitmap_lines "${decimal} BITMAP \"${gen}/art/${id}.bmp\"\n")
    endforeach()
    file(GLOB_RECURSE artwork_library CONFIGURE_DEPENDS ${GAUGE_ARTWORK_DIR}/*.py)
    get_filename_component(art_script ${arg_ART} ABSOLUTE)
    get_filename_component(art_folder ${art_script} DIRECTORY)
    file(GLOB art_sources CONFIGURE_DEPENDS ${art_folder}/*.py ${CMAKE_SOURCE_DIR}/gauges/digits/*.py)
    set(art_outputs ${bitmap_files})
    set(header_arguments)
    set(generated_header)
    if(arg_HEADER)
        set(generated_header ${gen}/${arg_HEADER})
        list(APPEND art_outputs ${generated_header})
        set(header_arguments --header ${generated_header})
    endif()
    file(RELATIVE_PATH listing_file ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
    add_custom_command(
        OUTPUT ${art_outputs}
        COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_SOURCE_DIR} PYTHONDONTWRITEBYTECODE=1
                ${Python3_EXECUTABLE} ${art_script} --out ${gen}/art
                --bitmaps ${arg_BITMAPS} --listed-in ${listing_file} ${header_arguments}
        DEPENDS ${art_script} ${art_sources} ${artwork_library}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "Drawing the bitmaps of ${name}"
        VERBATIM)

    # Resources: the bitmaps and the version resource, all US English.
    file(WRITE ${gen}/${name}.rc.in
"LANGUAGE 9, 1
1 VERSIONINFO
FILEVERSION 1,0,0,0
PRODUCTVERSION 1,0,0,0
FILEFLAGSMASK 0x3F
FILEFLAGS 0
FILEOS 0x00010004
FILETYPE 1
FILESUBTYPE 0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904b0\"
    BEGIN
      VALUE \"CompanyName\", \"${GAUGE_COMPANY_NAME}\"
      VALUE \"ProductName\", \"${name}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x0409, 0x04B0
  END
END
${bitmap_lines}")
    configure_file(${gen}/${name}.rc.in ${gen}/${name}.rc COPYONLY)
    set_source_files_properties(${gen}/${name}.rc PROPERTIES OBJECT_DEPENDS "${bitmap_files}")

    # Exports: the library's own name and the two data records, nothing else.
    file(WRITE ${gen}/${name}.def.in
"LIBRARY \"${name}.gau\"
EXPORTS
    ImportTable @1 DATA
    Linkage @2 DATA
")
    configure_file(${gen}/${name}.def.in ${gen}/${name}.def COPYONLY)

    add_library(${name} MODULE ${arg_SOURCES} ${generated_header} ${gen}/${name}.rc ${gen}/${name}.def)
    target_link_libraries(${name} PRIVATE gauge_framework gauge_module_flags ${arg_LIBRARIES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/gauges)
    if(arg_HEADER)
        target_include_directories(${name} PRIVATE ${gen})
        set(GAUGE_GENERATED_DIR_${name} ${gen} PARENT_SCOPE)
    endif()
    set_target_properties(${name} PROPERTIES
        PREFIX "" SUFFIX ".gau"
        LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIR})
    # The linker's map beside the module: where each function lies, which names the
    # module's frames in a crash report (panelhost reads <name>.map beside <name>.gau).
    # The module's bytes do not depend on it.
    target_link_options(${name} PRIVATE -Wl,-Map=${arg_OUTPUT_DIR}/${name}.map)
    set_property(TARGET ${name} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${arg_OUTPUT_DIR}/${name}.map)
    set_property(GLOBAL APPEND PROPERTY GAUGE_MODULES ${name})
    if(arg_FACTS)
        configure_file(${arg_FACTS} ${arg_OUTPUT_DIR}/${name}.facts.json COPYONLY)
    endif()
endfunction()

# add_gauge_test(<name> SOURCES <files> [MODULES <gauge targets>])
#
# A GoogleTest program linked with the stand-in host's library and the shared test
# helpers (tests/support), run under Wine in the shared Wine session. Tests find
# modules with modulePath("<gauge>") from test_support.h.
function(add_gauge_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;MODULES")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE panelhost_core gauge_records test_support GTest::gtest_main)
    # Expected values are computed in the same IEEE double arithmetic as the
    # modules', whatever the x87 control word; realign since Windows only keeps the
    # stack 4-byte aligned.
    target_compile_options(${name} PRIVATE -msse2 -mfpmath=sse -mstackrealign)
    if(arg_MODULES)
        add_dependencies(${name} ${arg_MODULES})
    endif()
    # Commands the tests run in-process start panelhost as their worker.
    add_dependencies(${name} panelhost)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 3000)
endfunction()

# add_gauge_test_part(<program> SOURCES <files> [MODULES <gauge targets>] [INCLUDES <dirs>])
#
# A gauge folder's own tests, compiled into <program>, a test program several
# gauges share: each Windows process costs seconds under emulation, so small
# gauges are tested together. Paths are relative to the calling folder. The
# programs are made by add_gauge_test_programs() once every folder has added its
# part (gauges/CMakeLists.txt).
function(add_gauge_test_part program)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;MODULES;INCLUDES")
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "add_gauge_test_part(${program}): SOURCES is required")
    endif()
    foreach(kind IN ITEMS SOURCES INCLUDES)
        foreach(path IN LISTS arg_${kind})
            cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
            set_property(GLOBAL APPEND PROPERTY GAUGE_TEST_${program}_${kind} ${path})
        endforeach()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY GAUGE_TEST_${program}_MODULES ${arg_MODULES})
    get_property(programs GLOBAL PROPERTY GAUGE_TEST_PROGRAMS)
    if(NOT program IN_LIST programs)
        set_property(GLOBAL APPEND PROPERTY GAUGE_TEST_PROGRAMS ${program})
    endif()
endfunction()

# Makes every program that add_gauge_test_part named, from all its parts.
function(add_gauge_test_programs)
    get_property(programs GLOBAL PROPERTY GAUGE_TEST_PROGRAMS)
    foreach(program IN LISTS programs)
        get_property(sources GLOBAL PROPERTY GAUGE_TEST_${program}_SOURCES)
        get_property(modules GLOBAL PROPERTY GAUGE_TEST_${program}_MODULES)
        get_property(includes GLOBAL PROPERTY GAUGE_TEST_${program}_INCLUDES)
        list(REMOVE_DUPLICATES modules)
        add_gauge_test(${program} SOURCES ${sources} MODULES ${modules})
        if(includes)
            target_include_directories(${program} PRIVATE ${includes})
        endif()
    endforeach()
endfunction()
