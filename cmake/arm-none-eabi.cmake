# Cross toolchain for the LPC1768 (Cortex-M3, Thumb-2, no FPU): Debian's gcc-arm-none-eabi
# with newlib-nano.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")

# Nothing can be run while configuring, so test compiles build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(HALCYRA_CPU_FLAGS "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${HALCYRA_CPU_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT
    "${HALCYRA_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${HALCYRA_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${HALCYRA_CPU_FLAGS} --specs=nano.specs -nostartfiles -Wl,--gc-sections")

# -Os for Release (the firmware preset) and MinSizeRel, in the rules override: only there
# does it stay the one level on the command line.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi-flags.cmake)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# A build folder configured while the -Os was given here as the configuration's first flags
# kept what CMake made of it, "-Os -O3 -DNDEBUG", in its cache: put that one value right (a
# value of the user's own is left as it is).
foreach(lang C CXX)
    if(CMAKE_${lang}_FLAGS_RELEASE STREQUAL "-Os -O3 -DNDEBUG")
        set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG"
            CACHE STRING "Flags used by the ${lang} compiler during RELEASE builds." FORCE)
    endif()
endforeach()
