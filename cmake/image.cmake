# halcyra_image(TARGET): turns an executable of the firmware build into a board image:
# linked with the platform layer and the linker script, then written as TARGET.elf,
# TARGET.bin, TARGET.hex and TARGET.map, checked (boot checksum, consistency, size) and
# its flash and RAM use printed. A failed check fails the build.
# The files go to OUTPUT_DIR, by default the current binary folder.
function(halcyra_image target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIR" "")
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
    if(arg_OUTPUT_DIR)
        set(dir ${arg_OUTPUT_DIR})
    endif()
    set_target_properties(${target} PROPERTIES SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${dir})
    target_link_libraries(${target} PRIVATE lpc1768_platform m)
    target_link_options(${target} PRIVATE
        -T${HALCYRA_LINKER_SCRIPT}
        -Wl,-Map=${dir}/${target}.map
        -Wl,--no-warn-rwx-segments)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${HALCYRA_LINKER_SCRIPT})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${dir}/${target}.bin
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${target}> ${dir}/${target}.hex
        COMMAND ${CMAKE_COMMAND}
            -DELF=$<TARGET_FILE:${target}> -DBIN=${dir}/${target}.bin -DHEX=${dir}/${target}.hex
            -DSIZE_TOOL=${CMAKE_SIZE} -DREPORT=${dir}/${target}.size
            -P ${PROJECT_SOURCE_DIR}/cmake/check_image.cmake
        BYPRODUCTS ${dir}/${target}.bin ${dir}/${target}.hex ${dir}/${target}.size
        VERBATIM)
endfunction()
