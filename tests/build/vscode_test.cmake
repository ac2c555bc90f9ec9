# The editor's files in .vscode against what they name: they parse as JSON; the cortex-debug
# configuration debugs the image the firmware preset builds (which exists, after a build)
# through gdb-multiarch on the port make debug-server listens on by default; its pre-launch
# task runs that target, which takes GDB_PORT from the environment, and waits for the very
# line the emulator prints once it listens, on any port; the task's problem pattern catches
# the emulator's real messages about a file or an address (an image it cannot open, one the
# boot ROM would refuse, a port it cannot listen on), each whole, the file or address its
# own, and none of its other lines; the build task runs make; clangd is told to ask the cross
# compiler of build/firmware's database for its headers.
#
#   cmake -DSOURCE_DIR=... -DEMU=.../halcyra-emu -P tests/build/vscode_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/checks.cmake)

# read_json(VAR FILE): the file's text; a file that is not JSON is reported and stops the test.
function(read_json var file)
    file(READ ${SOURCE_DIR}/${file} text)
    string(JSON type ERROR_VARIABLE error TYPE "${text}")
    if(error)
        message(FATAL_ERROR "FAIL: ${file} is not JSON: ${error}")
    endif()
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# json_get(VAR JSON MEMBER...): the member's value, or NOTFOUND.
function(json_get var json)
    string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
    if(error)
        set(value NOTFOUND)
    endif()
    set(${var} "${value}" PARENT_SCOPE)
endfunction()

# make as a user runs it in the source tree, not as a sub-make of make test.
function(make_dry_run var)
    execute_process(COMMAND env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory
                            -n -o host ${ARGN}
                    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        set(out "NOTFOUND: make -n ${ARGN}: ${err}")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

read_json(launch .vscode/launch.json)
read_json(tasks .vscode/tasks.json)
read_json(settings .vscode/settings.json)

# ---- the cortex-debug configuration ------------------------------------------------------------
string(JSON n LENGTH "${launch}" configurations)
set(config)
foreach(i RANGE 0 ${n})
    if(i LESS n)
        json_get(type "${launch}" configurations ${i} type)
        if(type STREQUAL "cortex-debug")
            json_get(config "${launch}" configurations ${i})
        endif()
    endif()
endforeach()
if(NOT config)
    message(FATAL_ERROR "FAIL: .vscode/launch.json has no configuration of type cortex-debug")
endif()
foreach(pair "servertype=external" "gdbPath=gdb-multiarch" "device=LPC1768"
             "svdFile=\${workspaceFolder}/build/halcyra.svd")
    string(REGEX MATCH "^([^=]*)=(.*)$" _ "${pair}")
    json_get(value "${config}" ${CMAKE_MATCH_1})
    if(NOT value STREQUAL CMAKE_MATCH_2)
        fail("launch.json: ${CMAKE_MATCH_1} is '${value}', wanted '${CMAKE_MATCH_2}'")
    endif()
endforeach()
find_program(gdb gdb-multiarch)
if(NOT gdb)
    fail("launch.json names gdb-multiarch, which is not installed")
endif()

# The image: where the firmware preset builds it, and there.
read_json(presets CMakePresets.json)
json_get(firmware_dir "${presets}" configurePresets 0 binaryDir)
json_get(preset_name "${presets}" configurePresets 0 name)
if(NOT preset_name STREQUAL "firmware")
    fail("CMakePresets.json's first configure preset is '${preset_name}', not firmware")
endif()
string(REPLACE "\${sourceDir}" "\${workspaceFolder}" firmware_dir "${firmware_dir}")
json_get(executable "${config}" executable)
if(NOT executable STREQUAL "${firmware_dir}/halcyra.elf")
    fail("launch.json: executable is '${executable}', wanted '${firmware_dir}/halcyra.elf'")
endif()
string(REPLACE "\${workspaceFolder}" "${SOURCE_DIR}" image "${executable}")
if(NOT EXISTS "${image}")
    fail("launch.json: the image ${image} does not exist after a build")
endif()

# The port: gdbTarget's, the one make debug-server passes to the emulator.
json_get(target "${config}" gdbTarget)
if(NOT target MATCHES "^localhost:([0-9]+)$")
    fail("launch.json: gdbTarget '${target}' is not localhost:PORT")
endif()
set(port ${CMAKE_MATCH_1})
make_dry_run(server debug-server)
if(NOT server MATCHES "halcyra-emu [^ ]*/halcyra\\.elf --gdb ([0-9]+) ")
    fail("make debug-server does not run the emulator with --gdb PORT: ${server}")
elseif(NOT CMAKE_MATCH_1 STREQUAL port)
    fail("make debug-server listens on ${CMAKE_MATCH_1}, launch.json's gdbTarget is ${target}")
endif()

# ---- the tasks ---------------------------------------------------------------------------------
json_get(pre "${config}" preLaunchTask)
string(JSON n LENGTH "${tasks}" tasks)
set(server_task)
set(build_task)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last})
    json_get(label "${tasks}" tasks ${i} label)
    json_get(kind "${tasks}" tasks ${i} group kind)
    if(label STREQUAL pre)
        json_get(server_task "${tasks}" tasks ${i})
    endif()
    if(kind STREQUAL "build")
        json_get(build_task "${tasks}" tasks ${i})
    endif()
endforeach()

if(NOT build_task)
    fail("tasks.json has no build task")
else()
    json_get(command "${build_task}" command)
    if(NOT command STREQUAL "make")
        fail("tasks.json: the build task runs '${command}', not make")
    endif()
    make_dry_run(all)
    if(all MATCHES "^NOTFOUND")
        fail("tasks.json's build task: ${all}")
    endif()
endif()

if(NOT server_task)
    fail("launch.json's preLaunchTask '${pre}' is no task in tasks.json")
else()
    json_get(command "${server_task}" command)
    if(NOT command STREQUAL "make debug-server")
        fail("tasks.json: '${pre}' runs '${command}', not make debug-server")
    endif()
    json_get(background "${server_task}" isBackground)
    if(NOT background STREQUAL "ON")
        fail("tasks.json: '${pre}' is not a background task (isBackground: ${background})")
    endif()
    if(command MATCHES "[0-9][0-9][0-9]")
        fail("tasks.json: '${pre}' names a port ('${command}'): make takes GDB_PORT from the "
             "environment")
    endif()
    # GDB_PORT from the environment reaches the emulator.
    execute_process(COMMAND env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL GDB_PORT=5555 make
                            --no-print-directory -n -o host debug-server
                    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE moved ERROR_VARIABLE err)
    if(NOT moved MATCHES "--gdb 5555 ")
        fail("GDB_PORT=5555 make debug-server does not listen on 5555: ${moved}${err}")
    endif()
    # The emulator's own line once it listens (tools/gdb/debug.sh reads the same), on the
    # default port and on another.
    json_get(ends "${server_task}" problemMatcher background endsPattern)
    json_get(begins "${server_task}" problemMatcher background beginsPattern)
    foreach(p ${port} 5555)
        set(listening "halcyra-emu: GDB server on 127.0.0.1:${p}")
        if(NOT listening MATCHES "${ends}")
            fail("tasks.json: the endsPattern '${ends}' does not match '${listening}'")
        endif()
        if(NOT listening MATCHES "${begins}")
            fail("tasks.json: the beginsPattern '${begins}' does not match '${listening}'")
        endif()
    endforeach()
    foreach(other "halcyra-emu: GDB server on 127.0.0.1:${port}x"
                  "halcyra-emu: GDB server on 127.0.0.1:"
                  "halcyra-emu: 127.0.0.1:${port}: cannot listen: Address already in use")
        if(other MATCHES "${ends}")
            fail("tasks.json: the endsPattern '${ends}' also matches '${other}'")
        endif()
    endforeach()

    # The emulator's messages about a file or an address are problems with it, read whole.
    # The pattern uses what CMake's regular expressions and VS Code's (JavaScript) read alike.
    json_get(pattern "${server_task}" problemMatcher pattern regexp)
    json_get(file_group "${server_task}" problemMatcher pattern file)
    json_get(message_group "${server_task}" problemMatcher pattern message)
    string(REPEAT "not an image, in no way at all. " 4 text)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/not-an-image.bin "${text}")
    # arguments;the file the problem is about;the start of its message
    foreach(case "no-such-image.elf;no-such-image.elf;cannot open: "
                 "${CMAKE_CURRENT_BINARY_DIR}/not-an-image.bin;${CMAKE_CURRENT_BINARY_DIR}/not-an-image.bin;word 7 of the vector table is "
                 "${image}|--gdb|192.0.2.1:3333;192.0.2.1:3333;cannot listen: ")
        list(GET case 0 args)
        list(GET case 1 want_file)
        list(GET case 2 want_message)
        string(REPLACE "|" ";" args "${args}")
        execute_process(COMMAND ${EMU} ${args} ERROR_VARIABLE err OUTPUT_QUIET)
        string(STRIP "${err}" err)
        if(err MATCHES "\n")
            fail("halcyra-emu ${args}: more than one line: ${err}")
        elseif(NOT err MATCHES "${pattern}")
            fail("tasks.json: the problem pattern '${pattern}' misses the emulator's '${err}'")
        else()
            set(got_file "${CMAKE_MATCH_${file_group}}")
            set(got_message "${CMAKE_MATCH_${message_group}}")
            string(FIND "${got_message}" "${want_message}" at)
            if(NOT got_file STREQUAL want_file)
                fail("tasks.json: the problem pattern takes '${got_file}' for the file in '${err}'")
            elseif(NOT at EQUAL 0)
                fail("tasks.json: the problem pattern takes '${got_message}' for the message in '${err}'")
            endif()
        endif()
    endforeach()
    # Its other lines are none: the listening line, a usage error, a fault, the pty's line.
    execute_process(COMMAND ${EMU} ${image} --gdb not-a-port ERROR_VARIABLE usage OUTPUT_QUIET)
    string(STRIP "${usage}" usage)
    foreach(line "halcyra-emu: GDB server on 127.0.0.1:${port}" "${usage}"
                 "halcyra-emu: fault: undefined instruction 0xDE00 at PC 0x00000100"
                 "halcyra-emu: open it with make monitor PORT=/dev/pts/3")
        if(line MATCHES "${pattern}")
            fail("tasks.json: the problem pattern takes '${line}' for a problem with a file")
        endif()
    endforeach()
endif()

# ---- clangd ------------------------------------------------------------------------------------
json_get(arguments "${settings}" clangd.arguments)
if(NOT arguments MATCHES "--query-driver=([^\"]*)")
    fail("settings.json passes clangd no --query-driver")
else()
    # Each compiler of build/firmware's database is one the globs name.
    string(REPLACE "," ";" globs "${CMAKE_MATCH_1}")
    file(READ ${SOURCE_DIR}/build/firmware/compile_commands.json database)
    string(REGEX MATCHALL "\"command\": \"[^ \"]+" compilers "${database}")
    list(TRANSFORM compilers REPLACE "^\"command\": \"" "")
    list(REMOVE_DUPLICATES compilers)
    if(NOT compilers)
        fail("no compiler found in build/firmware/compile_commands.json")
    endif()
    foreach(compiler IN LISTS compilers)
        set(named NO)
        foreach(glob IN LISTS globs)
            string(REGEX REPLACE "([.+?()|^$])" "\\\\\\1" re "${glob}")
            string(REPLACE "*" ".*" re "${re}")
            if(compiler MATCHES "^${re}$")
                set(named YES)
            endif()
        endforeach()
        if(NOT named)
            fail("settings.json's --query-driver does not name ${compiler}, the firmware's compiler")
        endif()
    endforeach()
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) of .vscode failed")
endif()
message(STATUS ".vscode checks passed")
