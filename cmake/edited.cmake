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
#   green-blue-swapped  green's and blue's phases swapped: green takes 4.1887903, blue y
#   blue-offset      blue's phase offset 4.2 in place of 4.1887903 (blue 0.25496 at k = 0)
#   sweep-62         the sweep cut to 62 steps (p < 6.15): the pattern a step early
#   pattern-blue-bit-0  the pattern's bits in another order: blue on bit 0, red on bit 2
#
# An entry is NAME|FROM|TO, with more FROM|TO pairs after it for an edit of several places.
set(HALCYRA_EDITS
    "pattern-8|i < 9|i < 8"
    "sweep-200ms|wait(0.1f)|wait(0.2f)"
    "red-duty-999999|red.pulsewidth_ms((i & 1) ? 20 : 0)|red = (i & 1) ? 0.999999f : 0.0f"
    "red-duty-999998|red.pulsewidth_ms((i & 1) ? 20 : 0)|red = (i & 1) ? 0.999998f : 0.0f"
    "green-blue-swapped|cosf(p + y)|cosf(p + @BLUE@)|cosf(p + 4.1887903f)|cosf(p + y)|@BLUE@|4.1887903f"
    "blue-offset|cosf(p + 4.1887903f)|cosf(p + 4.2f)"
    "sweep-62|static_cast<double>(p) < 6.283185307179586|static_cast<double>(p) < 6.15"
    "pattern-blue-bit-0|red.pulsewidth_ms((i & 1)|red.pulsewidth_ms((i & @RED@)|blue.pulsewidth_ms((i & 4)|blue.pulsewidth_ms((i & 1)|@RED@|4")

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
    list(LENGTH parts count)
    math(EXPR last "${count} - 1")
    file(READ ${source} text)
    # Each FROM|TO in turn; a placeholder (@NAME@) holds a text while another pair moves it.
    foreach(i RANGE 1 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET parts ${i} from)
        list(GET parts ${j} to)
        string(FIND "${text}" "${from}" at)
        if(at EQUAL -1)
            message(STATUS "edited application ${name} left out: \"${from}\" is no longer in "
                           "src/main.cpp")
            set(${out_var} "" PARENT_SCOPE)
            return()
        endif()
        string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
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
