# Golden pictures: a gauge drawn by `panelhost render` and held against a PNG kept
# in its folder, so a change to its art or to how the host draws shows as a
# failing test, with a difference picture beside the golden one.
#
#   add_golden_pictures(<gauge>
#       <name> "<render options>"
#       [<name> "<render options>" ...])
#
# adds, for each picture, the test golden.<gauge>.<name>, which runs
#   panelhost render <gauge> <render options> --expect gauges/<gauge>/golden/<name>.png
# from the source folder. The options are one string, split as a shell would not:
# on spaces only. `cmake --build --preset default --target update-golden` writes
# every golden picture afresh (--update-expected), and update-golden-<gauge> those
# of one gauge: look at what changed before committing it. A picture not made yet
# fails its test with a line naming the target that makes it.

set_property(GLOBAL PROPERTY GOLDEN_PICTURE_COMMANDS "")

function(add_golden_pictures gauge)
    set(pairs ${ARGN})
    list(LENGTH pairs count)
    math(EXPR odd "${count} % 2")
    if(count EQUAL 0 OR odd)
        message(FATAL_ERROR "add_golden_pictures(${gauge} ...): give pairs of a name and its render options")
    endif()
    while(pairs)
        list(POP_FRONT pairs name options)
        separate_arguments(options UNIX_COMMAND "${options}")
        set(golden gauges/${gauge}/golden/${name}.png)
        # Run through the shell only to say how a missing picture is made; the
        # picture itself is never written by its own test.
        file(RELATIVE_PATH build ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
        set(missing "$1: no golden picture yet; make it with cmake --build ${build} --target update-golden-${gauge} and look at it before committing it")
        add_test(NAME golden.${gauge}.${name}
                 COMMAND sh -c "test -e \"$1\" || { echo \"${missing}\" >&2; exit 1; }; shift; exec \"$@\""
                         golden ${golden} ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:panelhost>
                         render ${gauge} ${options} --expect ${golden}
                 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
        set_tests_properties(golden.${gauge}.${name} PROPERTIES FIXTURES_REQUIRED wine_prefix LABELS golden)
        string(JOIN " " line ${options})
        set_property(GLOBAL APPEND PROPERTY GOLDEN_PICTURE_COMMANDS "${gauge}|${line}|${golden}")
    endwhile()
endfunction()

# One target that writes every golden picture, and one for each gauge's
# (update-golden-<gauge>), made once every folder has added its own.
function(_golden_update_target)
    get_property(commands GLOBAL PROPERTY GOLDEN_PICTURE_COMMANDS)
    set(steps)
    set(gauges)
    foreach(entry IN LISTS commands)
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 gauge)
        list(GET parts 1 line)
        list(GET parts 2 golden)
        separate_arguments(options UNIX_COMMAND "${line}")
        list(APPEND gauges ${gauge})
        get_filename_component(folder ${golden} DIRECTORY)
        set(step COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                 COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:panelhost> render ${gauge}
                         ${options} --expect ${golden} --update-expected)
        list(APPEND steps ${step})
        list(APPEND steps_${gauge} ${step})
    endforeach()
    add_custom_target(update-golden ${steps}
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      COMMENT "Writing the golden pictures"
                      VERBATIM)
    list(REMOVE_DUPLICATES gauges)
    add_dependencies(update-golden panelhost ${gauges})
    foreach(gauge IN LISTS gauges)
        add_custom_target(update-golden-${gauge} ${steps_${gauge}}
                          WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                          COMMENT "Writing the golden pictures of ${gauge}"
                          VERBATIM)
        add_dependencies(update-golden-${gauge} panelhost ${gauge})
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _golden_update_target)
