# The firmware's build flags as docs/development.md names them are the flags in effect: read back
# from the build itself, every compile command in build/firmware/compile_commands.json and
# the image's link line in build/firmware/build.ninja. The optimisation level the page
# names is the only -O on every compile command (CMake appends a level of its own to each
# configuration's flags, and the last -O wins, so a level given first can be lost without a
# word); each other claim of the page's sentence is a flag every command has.
#
#   cmake -DSOURCE_DIR=... -DFIRMWARE_DIR=... -P tests/build/flags_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/checks.cmake)

# docs/development.md's sentence on the firmware preset: "(Cortex-M3, Thumb, `-Os`, ...)".
file(READ ${SOURCE_DIR}/docs/development.md readme)
string(REGEX MATCH "the cross build with `cmake/arm-none-eabi.cmake`[ \n]*\\(([^)]*)\\)"
       sentence "${readme}")
set(named "${CMAKE_MATCH_1}")
string(REPLACE "\n" " " named "${named}")
if(named STREQUAL "")
    message(FATAL_ERROR "FAIL: docs/development.md no longer says which flags cmake/arm-none-eabi.cmake "
                        "gives (\"the cross build with `cmake/arm-none-eabi.cmake` (...)\")")
endif()
string(REGEX MATCHALL "`-O[^`]*`" levels "${named}")
list(LENGTH levels level_count)
if(NOT level_count EQUAL 1)
    message(FATAL_ERROR "FAIL: docs/development.md names ${level_count} optimisation levels for the "
                        "firmware, not one: ${named}")
endif()
string(REPLACE "`" "" level "${levels}")

# What the page says, and the flag that does it: on every compile command (ALL), on the C++
# ones (CXX), or on the image's link line (LINK).
set(claims
    "Cortex-M3|ALL|-mcpu=cortex-m3"
    "Thumb|ALL|-mthumb"
    "function and data sections|ALL|-ffunction-sections"
    "function and data sections|ALL|-fdata-sections"
    "--gc-sections|LINK|-Wl,--gc-sections"
    "no exceptions or RTTI|CXX|-fno-exceptions"
    "no exceptions or RTTI|CXX|-fno-rtti"
    "newlib-nano|LINK|--specs=nano.specs")
foreach(claim IN LISTS claims)
    string(REPLACE "|" ";" parts "${claim}")
    list(GET parts 0 phrase)
    string(FIND "${named}" "${phrase}" at)
    if(at LESS 0)
        fail("docs/development.md's firmware flags no longer say \"${phrase}\": ${named}")
    endif()
endforeach()

# check_command(WHAT KIND COMMAND): the level and the claims on one command line.
function(check_command what kind command)
    separate_arguments(words UNIX_COMMAND "${command}")
    set(found_levels "")
    foreach(word IN LISTS words)
        if(word MATCHES "^-O")
            list(APPEND found_levels "${word}")
        endif()
    endforeach()
    if(NOT kind STREQUAL "LINK" AND NOT found_levels STREQUAL level)
        list(JOIN found_levels " " shown)
        fail("${what} is compiled with '${shown}', where docs/development.md says ${level} alone")
    endif()
    foreach(claim IN LISTS claims)
        string(REPLACE "|" ";" parts "${claim}")
        list(GET parts 1 applies)
        list(GET parts 2 flag)
        if(applies STREQUAL kind OR (applies STREQUAL "ALL" AND NOT kind STREQUAL "LINK"))
            list(FIND words "${flag}" index)
            if(index LESS 0)
                fail("${what} is built without ${flag}, which docs/development.md promises")
            endif()
        endif()
    endforeach()
    set(failures ${failures} PARENT_SCOPE)
endfunction()

set(database ${FIRMWARE_DIR}/compile_commands.json)
if(NOT EXISTS ${database})
    message(FATAL_ERROR "FAIL: ${database} not there: make firmware first")
endif()
file(READ ${database} json)
string(JSON count LENGTH "${json}")
if(count EQUAL 0)
    message(FATAL_ERROR "FAIL: ${database} lists no compile command")
endif()
set(sources_seen "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    string(JSON command GET "${json}" ${i} command)
    set(kind ALL)
    if(file MATCHES "\\.cpp$")
        set(kind CXX)
    endif()
    check_command("${file}" ${kind} "${command}")
    get_filename_component(name ${file} NAME)
    list(APPEND sources_seen ${name})
endforeach()
# The image's own sources are among them, so that the check is on the shipped code.
foreach(source main.cpp pwmout.cpp wait.cpp vectors.cpp)
    list(FIND sources_seen ${source} index)
    if(index LESS 0)
        fail("${database} has no command for ${source}")
    endif()
endforeach()

# The image's link line: the rule for halcyra.elf in Ninja's file, its LINK_FLAGS.
file(STRINGS ${FIRMWARE_DIR}/build.ninja ninja)
set(in_image_rule FALSE)
set(link_flags "")
foreach(line IN LISTS ninja)
    if(line MATCHES "^build halcyra\\.elf[ :]")
        set(in_image_rule TRUE)
    elseif(in_image_rule AND line MATCHES "^  LINK_FLAGS = (.*)$")
        set(link_flags "${CMAKE_MATCH_1}")
        break()
    elseif(NOT line MATCHES "^  ")
        set(in_image_rule FALSE)
    endif()
endforeach()
if(link_flags STREQUAL "")
    fail("no LINK_FLAGS for halcyra.elf in ${FIRMWARE_DIR}/build.ninja")
else()
    check_command("the link of halcyra.elf" LINK "${link_flags}")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) failed")
endif()
message("the firmware is built with ${level} and the flags docs/development.md names (${count} sources)")
