cmake_minimum_required(VERSION 3.25)
# Checks a board image after the link and reports its size.
#   - words 0 to 7 of the .bin sum to zero: the boot ROM's valid-user-code check;
#   - the word at 0x2FC is none of the four values that set the boot ROM's code read
#     protection, which would lock the part (ALLOW_CRP says the lock is meant); when it is,
#     the .bin and .hex are removed;
#   - the .hex holds the same first 32 bytes as the .bin;
#   - the image fits the 512 KiB flash and its RAM fits the 32 KiB SRAM; and, where it is
#     given a budget, its flash within FLASH_BUDGET bytes and its static RAM (.data and .bss)
#     within RAM_BUDGET bytes.
# Called with -DELF= -DBIN= -DHEX= -DSIZE_TOOL= -DREPORT= [-DALLOW_CRP=ON] [-DLOG=] [-DAT_END=]
# [-DFLASH_BUDGET=BYTES] [-DRAM_BUDGET=BYTES].
# The size line goes to REPORT (the image's .size) and is added to LOG, the build's log of
# link reports, which tools/build/build.sh shows when the build fails; with V=1 in the
# environment it is printed too. AT_END names a file the line is written to for build.sh to
# print once the build is done: the shipped image's, so that a build says its size once.

function(word_at hex index out)
    math(EXPR pos "${index} * 8")
    string(SUBSTRING "${hex}" ${pos} 8 w)
    # little-endian bytes to a number
    string(SUBSTRING "${w}" 0 2 b0)
    string(SUBSTRING "${w}" 2 2 b1)
    string(SUBSTRING "${w}" 4 2 b2)
    string(SUBSTRING "${w}" 6 2 b3)
    math(EXPR value "0x${b3}${b2}${b1}${b0}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

file(SIZE "${BIN}" bin_size)
if(bin_size LESS 32)
    message(FATAL_ERROR "${BIN}: ${bin_size} bytes, too short for a vector table")
endif()
if(bin_size GREATER 524288)
    message(FATAL_ERROR "${BIN}: ${bin_size} bytes do not fit the 512 KiB flash")
endif()

file(READ "${BIN}" head LIMIT 32 HEX)
set(sum 0)
foreach(i RANGE 0 7)
    word_at("${head}" ${i} w)
    math(EXPR sum "(${sum} + ${w}) & 0xFFFFFFFF")
endforeach()
if(NOT sum EQUAL 0)
    math(EXPR sum "${sum}" OUTPUT_FORMAT HEXADECIMAL)
    message(FATAL_ERROR "${BIN}: words 0 to 7 sum to ${sum}, not 0: the boot ROM would not start it")
endif()

# Code read protection: at reset the boot ROM reads the word at 0x2FC, and four values there
# lock the part. The linker script keeps nothing at that address, so code or data can put one
# of them there by chance, and a board would show it only by locking up. A .bin that ends
# before the word leaves it erased (0xFFFFFFFF), which is open.
set(crp_levels
    "CRP1|0x12345678|SWD disabled, ISP limited to a partial update without reading the flash"
    "CRP2|0x87654321|SWD disabled, ISP limited to erasing the whole flash"
    "CRP3|0x43218765|SWD and ISP entry disabled for good: the part can never again be programmed from outside"
    "NO_ISP|0x4E697370|ISP entry by pin P2.10 at reset disabled, SWD still open")
set(crp "")
if(bin_size GREATER_EQUAL 768)
    file(READ "${BIN}" crp_bytes OFFSET 764 LIMIT 4 HEX)
    word_at("${crp_bytes}" 0 crp_word)
    foreach(level IN LISTS crp_levels)
        string(REPLACE "|" ";" level "${level}")
        list(GET level 1 word)
        math(EXPR value "${word}")
        if(crp_word EQUAL value)
            list(GET level 0 name)
            list(GET level 2 effect)
            if(NOT ALLOW_CRP)
                # Not left for a flash by hand to pick up; the next build makes them again.
                file(REMOVE "${BIN}" "${HEX}")
                message(FATAL_ERROR "${BIN}: word 0x000002FC is ${word}, code read protection "
                                    "${name}: the boot ROM would lock the part (${effect}). "
                                    "Code or data has landed on the boot ROM's protection word by "
                                    "chance: change the image so that another word lands there "
                                    "(the .map says what lies there; the .bin and .hex are "
                                    "removed). halcyra_image's ALLOW_CRP builds a locking image "
                                    "on purpose.")
            endif()
            set(crp "; code read protection ${name} on purpose (${word} at 0x000002FC: ${effect})")
        endif()
    endforeach()
endif()

# The first two data records of the .hex cover addresses 0x00 to 0x1F.
file(STRINGS "${HEX}" records REGEX "^:10....00" NO_HEX_CONVERSION)
list(LENGTH records n)
if(n LESS 2)
    message(FATAL_ERROR "${HEX}: no data records at address 0")
endif()
list(GET records 0 r0)
list(GET records 1 r1)
string(SUBSTRING "${r0}" 3 4 a0)
string(SUBSTRING "${r1}" 3 4 a1)
string(SUBSTRING "${r0}" 9 32 d0)
string(SUBSTRING "${r1}" 9 32 d1)
string(TOLOWER "${d0}${d1}" hex_head)
if(NOT a0 STREQUAL "0000" OR NOT a1 STREQUAL "0010" OR NOT hex_head STREQUAL head)
    message(FATAL_ERROR "${HEX} does not start with the vector words of ${BIN}")
endif()

# Section sizes: flash holds code, read-only data, the vector table and the .data image.
execute_process(COMMAND ${SIZE_TOOL} -A "${ELF}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${SIZE_TOOL} failed on ${ELF}")
endif()
set(flash 0)
set(data 0)
set(bss 0)
set(stack 0)
string(REPLACE "\n" ";" lines "${sections}")
foreach(line IN LISTS lines)
    if(line MATCHES "^(\\.[A-Za-z_.]+) +([0-9]+) +([0-9]+)")
        set(name ${CMAKE_MATCH_1})
        set(bytes ${CMAKE_MATCH_2})
        if(name MATCHES "^\\.(vectors|startup|crp|text|ARM\\.exidx|preinit_array|init_array|iplt|rel\\.dyn)$")
            math(EXPR flash "${flash} + ${bytes}")
        elseif(name STREQUAL ".data")
            math(EXPR flash "${flash} + ${bytes}")
            set(data ${bytes})
        elseif(name STREQUAL ".bss")
            set(bss ${bytes})
        elseif(name STREQUAL ".stack")
            set(stack ${bytes})
        endif()
    endif()
endforeach()
# The flash the image takes from address 0, the erased room it leaves below the code read
# protection word counted: the .bin's length, where that is more than its sections' sum.
if(EXISTS "${BIN}")
    file(SIZE "${BIN}" bin_bytes)
    if(bin_bytes GREATER flash)
        set(flash ${bin_bytes})
    endif()
endif()
math(EXPR static_ram "${data} + ${bss}")
math(EXPR ram "${static_ram} + ${stack}")
if(ram GREATER 32768)
    message(FATAL_ERROR "${ELF}: ${ram} bytes of RAM do not fit the 32 KiB SRAM")
endif()
get_filename_component(name "${ELF}" NAME_WE)
# The budget: what the image is held to, well within the part, so that growth shows.
set(flash_of "524288 bytes")
set(ram_of "")
if(DEFINED FLASH_BUDGET)
    if(flash GREATER FLASH_BUDGET)
        message(FATAL_ERROR "${ELF}: flash ${flash} bytes, over its budget of ${FLASH_BUDGET} "
                            "bytes (halcyra_image's FLASH_BUDGET)")
    endif()
    set(flash_of "a budget of ${FLASH_BUDGET} bytes (the part has 524288)")
endif()
if(DEFINED RAM_BUDGET)
    if(static_ram GREATER RAM_BUDGET)
        message(FATAL_ERROR "${ELF}: static RAM ${static_ram} bytes (.data ${data}, .bss ${bss}), "
                            "over its budget of ${RAM_BUDGET} bytes (halcyra_image's RAM_BUDGET)")
    endif()
    set(ram_of " of a budget of ${RAM_BUDGET}")
endif()
set(text "${name}: flash ${flash} of ${flash_of}, static RAM ${static_ram}${ram_of} bytes (.data ${data}, .bss ${bss}), stack ${stack} bytes; boot checksum valid${crp}\n")
file(WRITE "${REPORT}" "${text}")
if(LOG)
    file(APPEND "${LOG}" "${text}")
endif()
if(AT_END)
    file(WRITE "${AT_END}" "${text}")
endif()
if("$ENV{V}" STREQUAL "1")
    message(STATUS "${text}")
endif()
