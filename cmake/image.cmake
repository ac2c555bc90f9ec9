# halcyra_image(TARGET [OUTPUT_DIR DIR] [LINKER_SCRIPT FILE] [ALLOW_CRP] [SHIPPED]
#               [FLASH_BUDGET BYTES] [RAM_BUDGET BYTES]): turns an executable of the firmware
# build into a board image: linked with the platform layer and the linker script, then
# written as TARGET.elf, TARGET.bin, TARGET.hex and TARGET.map, checked (boot checksum, code
# read protection, consistency, size) and its flash and RAM use written to TARGET.size and to
# the build's log of link reports (link-reports.log, shown when the build fails, and printed
# with V=1). The SHIPPED image's line is printed once the build is done
# (tools/build/build.sh). A failed check fails the build.
# The files go to OUTPUT_DIR, by default the current binary folder. LINKER_SCRIPT takes the
# place of the board's (a test fixture's own layout). ALLOW_CRP lets the image set the boot
# ROM's code read protection, which would lock the part: for an image that does it on purpose.
# FLASH_BUDGET and RAM_BUDGET hold the image to a size (its flash, and its static RAM: .data
# and .bss), below what the part has: the build fails beyond either, and the size report
# prints them.
# Every input section must be placed by the linker script by name (--orphan-handling=error).
function(halcyra_image target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_CRP;SHIPPED"
                          "OUTPUT_DIR;LINKER_SCRIPT;FLASH_BUDGET;RAM_BUDGET" "")
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
    if(arg_OUTPUT_DIR)
        set(dir ${arg_OUTPUT_DIR})
    endif()
    set(script ${HALCYRA_LINKER_SCRIPT})
    if(arg_LINKER_SCRIPT)
        set(script ${arg_LINKER_SCRIPT})
    endif()
    set(allow_crp)
    if(arg_ALLOW_CRP)
        set(allow_crp -DALLOW_CRP=ON)
    endif()
    set(at_end)
    if(arg_SHIPPED)
        set(at_end -DAT_END=${CMAKE_BINARY_DIR}/at-end.txt)
    endif()
    set(budget)
    if(arg_FLASH_BUDGET)
        list(APPEND budget -DFLASH_BUDGET=${arg_FLASH_BUDGET})
    endif()
    if(arg_RAM_BUDGET)
        list(APPEND budget -DRAM_BUDGET=${arg_RAM_BUDGET})
    endif()
    set_target_properties(${target} PROPERTIES SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${dir})
    target_link_libraries(${target} PRIVATE lpc1768_platform m)
    target_link_options(${target} PRIVATE
        -T${script}
        -Wl,-Map=${dir}/${target}.map
        -Wl,--orphan-handling=error
        -Wl,--no-warn-rwx-segments)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${dir}/${target}.bin
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${target}> ${dir}/${target}.hex
        COMMAND ${CMAKE_COMMAND}
            -DELF=$<TARGET_FILE:${target}> -DBIN=${dir}/${target}.bin -DHEX=${dir}/${target}.hex
            -DSIZE_TOOL=${CMAKE_SIZE} -DREPORT=${dir}/${target}.size ${allow_crp} ${at_end}
            ${budget} -DLOG=${CMAKE_BINARY_DIR}/link-reports.log
            -P ${PROJECT_SOURCE_DIR}/cmake/check_image.cmake
        BYPRODUCTS ${dir}/${target}.bin ${dir}/${target}.hex ${dir}/${target}.size
        VERBATIM)
endfunction()
