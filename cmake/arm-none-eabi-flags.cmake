# The optimisation of each configuration of the cross build, set outright. CMake reads this
# (CMAKE_USER_MAKE_RULES_OVERRIDE, from cmake/arm-none-eabi.cmake) after its compiler rules,
# which append their own level to each configuration's flags (-O3 for Release); since the
# last -O on a command line wins, a -Os given before that would be dropped without a word.
# The image is built for size: it has to fit the 8 KiB goal, and its timing is the virtual
# time the emulator measures, whatever the level.
foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
    set(CMAKE_${lang}_FLAGS_MINSIZEREL_INIT "-Os -DNDEBUG")
endforeach()
