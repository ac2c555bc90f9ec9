# make install of the host build: the programs a user runs (the bench and stackdepth stay with
# the build, whose image and programs they default to), what they are used with (the register
# description, one cycle's waveform of the image and GTKWave's view of it) and the docs; the
# licences beside them. make uninstall (tools/build/uninstall.sh) takes the same files away.
include(GNUInstallDirs)
install(TARGETS halcyra-emu halcyra-sim halcyra-check halcyra-svd
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Made from the build: the SVD from the models' register tables, the VCD from the image.
set(share ${CMAKE_BINARY_DIR}/share)
add_custom_command(OUTPUT ${share}/halcyra.svd
    COMMAND ${CMAKE_COMMAND} -E make_directory ${share}
    COMMAND halcyra-svd ${share}/halcyra.svd
    DEPENDS halcyra-svd
    COMMENT "The register description for make install")
add_custom_command(OUTPUT ${share}/halcyra.vcd ${share}/halcyra.gtkw
    COMMAND ${CMAKE_COMMAND} -E make_directory ${share}
    COMMAND halcyra-emu ${HALCYRA_FIRMWARE_DIR}/halcyra.elf --vcd ${share}/halcyra.vcd
            --gtkw ${share}/halcyra.gtkw --quiet
    DEPENDS halcyra-emu ${HALCYRA_FIRMWARE_DIR}/halcyra.elf
    COMMENT "One cycle's waveform and its GTKWave view for make install")
add_custom_target(halcyra_share ALL DEPENDS ${share}/halcyra.svd ${share}/halcyra.vcd
                                            ${share}/halcyra.gtkw)
install(FILES ${share}/halcyra.svd ${share}/halcyra.vcd
        DESTINATION ${CMAKE_INSTALL_DATADIR}/halcyra)
# GTKWave's view names its VCD by path: the installed one.
install(CODE "
    set(to \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/halcyra\")
    file(READ \"${share}/halcyra.gtkw\" view)
    string(REGEX REPLACE \"\\\\[dumpfile\\\\] \\\"[^\\n]*\\\"\" \"[dumpfile] \\\"\${to}/halcyra.vcd\\\"\"
           view \"\${view}\")
    set(file \"\$ENV{DESTDIR}\${to}/halcyra.gtkw\")
    message(STATUS \"Installing: \${file}\")
    file(WRITE \"\${file}\" \"\${view}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}\")
")

# The docs as the source tree has them, so that the README's links hold.
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# halcyra-emu links Unicorn (GPL-2.0): its copyright file and licence go with it.
if(HALCYRA_UNICORN_COPYRIGHT)
    install(FILES ${HALCYRA_UNICORN_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR}/unicorn)
endif()
if(HALCYRA_UNICORN_COPYING)
    install(FILES ${HALCYRA_UNICORN_COPYING} DESTINATION ${CMAKE_INSTALL_DOCDIR}/unicorn
            RENAME COPYING)
endif()
