# The application as a developer might edit it, for the tests that show what the tools then
# say: copies of src/main.cpp with one change each, made when CMake configures (and again
# whenever src/main.cpp changes). Both builds take them from here: the firmware build makes
# images of them, the host build simulated boards.
#
#   pattern-8        the test pattern cut to 8 steps (i < 8): 71 steps a cycle
#   sweep-200ms      the sweep's wait doubled (wait(0.2f)): 12.9 s a cycle
#   red-duty-999999  the test pattern's red on written as the duty 0.999999 (480,000 ticks,
#                    the whole period: steady high, as the firmware writes MR0 + 1 for it)
#   red-duty-999998  the same with 0.999998 (479,999 ticks: high for all but the last tick of
#                    each 480,000-tick period)
set(HALCYRA_EDITS
    "pattern-8|i < 9|i < 8"
    "sweep-200ms|wait(0.1f)|wait(0.2f)"
    "red-duty-999999|red.pulsewidth_ms((i & 1) ? 20 : 0)|red = (i & 1) ? 0.999999f : 0.0f"
    "red-duty-999998|red.pulsewidth_ms((i & 1) ? 20 : 0)|red = (i & 1) ? 0.999998f : 0.0f")

# halcyra_edited_main(NAME OUT_VAR): makes the copy NAME of src/main.cpp,
# <build>/edited/NAME/main.cpp, and sets OUT_VAR to its path. When the text the change replaces
# is no longer in src/main.cpp (the application was changed), OUT_VAR is empty and the copy is
# left out, with a note: it would be the application as it is, not an edit of it. The tests
# that run it then say they were skipped and why.
#
# The edited text is written when CMake configures (edited/NAME/main.cpp.edited), but it
# becomes the source the build compiles only once src/main.cpp itself has compiled (the object
# of the target "main", which both builds have): an error in src/main.cpp is then reported
# once, in src/main.cpp, and not again in each copy, which would carry it too. Called in the
# folder of the target that compiles the copy.
function(halcyra_edited_main name out_var)
    set(source ${PROJECT_SOURCE_DIR}/src/main.cpp)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    set(edit)
    foreach(entry IN LISTS HALCYRA_EDITS)
        if(entry MATCHES "^${name}\\|")
            set(edit ${entry})
        endif()
    endforeach()
    if(NOT edit)
        message(FATAL_ERROR "no edited application named ${name}")
    endif()
    string(REPLACE "|" ";" parts "${edit}")
    list(GET parts 1 from)
    list(GET parts 2 to)
    file(READ ${source} text)
    string(FIND "${text}" "${from}" at)
        if(at EQUAL -1)
        message(STATUS "edited application ${name} left out: \"${from}\" is no longer in "
                       "src/main.cpp")
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    set(out ${CMAKE_BINARY_DIR}/edited/${name}/main.cpp)
    file(WRITE ${out}.new "${text}")
    file(COPY_FILE ${out}.new ${out}.edited ONLY_IF_DIFFERENT)
    file(REMOVE ${out}.new)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E copy ${out}.edited ${out}
        DEPENDS ${out}.edited $<TARGET_OBJECTS:main>
        COMMENT "Edited application ${name}"
        VERBATIM)
    set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# The names of the edited applications.
function(halcyra_edit_names out_var)
    set(names)
    foreach(entry IN LISTS HALCYRA_EDITS)
        string(REGEX REPLACE "\\|.*" "" name "${entry}")
        list(APPEND names ${name})
    endforeach()
    set(${out_var} ${names} PARENT_SCOPE)
endfunction()
