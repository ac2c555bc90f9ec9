# The emulator's engine, Unicorn: built here from Debian's own source, or the system's library.
#
# By default the build takes Debian's unicorn-engine source package at the version pinned
# below, checks its files against the pinned SHA-256, applies unicorn/store-slow-path.patch
# (a store takes Unicorn's slow path only on a page that holds translated code; the patch's
# header says what and why) and builds it for ARM alone as a static library
# (unicorn/build.sh). That is done once per version, patch and recipe, into
# HALCYRA_UNICORN_CACHE (.cache/unicorn in the source folder, which make clean leaves alone),
# and the host, sanitize and fuzz builds all link the same one.
#
# Where that cannot be done (not Debian, no network, the version gone from the archive: Debian
# keeps only a release's current one), the build links the system's libunicorn (Debian:
# libunicorn-dev) instead and says why in one line. HALCYRA_UNICORN=system in the environment
# (or as a cache variable) asks for the system's library.
#
# Defines:
#   halcyra_unicorn          the engine to link (an INTERFACE library)
#   halcyra_unicorn_system   the system's libunicorn, when it is there (the engine tests run
#                            on both)
#   HALCYRA_UNICORN_BUILT    whether halcyra_unicorn is the engine built here
#   HALCYRA_UNICORN_ENGINE   the engine in words, for --version and the bench
#   HALCYRA_UNICORN_COPYRIGHT  Unicorn's copyright file (Debian's) and the text of its licence,
#   HALCYRA_UNICORN_COPYING    the GPL-2.0, which make install ships beside halcyra-emu
# and prints one line, "-- halcyra: unicorn: ..." (tools/build/build.sh shows such lines).

set(HALCYRA_UNICORN_DEBIAN_VERSION 2.0.1.post1-1)
set(HALCYRA_UNICORN_DEBIAN_FILES
    unicorn-engine_2.0.1.post1-1.dsc:aef834a6811ff34ee69bb1682a8c4cad918ebe649b525a0b08b6d404ed364c93
    unicorn-engine_2.0.1.post1.orig.tar.gz:6b276c857c69ee5ec3e292c3401c8c972bae292e0e4cb306bb9e5466c0f14737
    unicorn-engine_2.0.1.post1-1.debian.tar.xz:c6f5b43fc2b172cb4b02384464d464d0e440f0f0111ce15b5fb9d3d165fea586)
set(HALCYRA_UNICORN_PATCH ${CMAKE_CURRENT_LIST_DIR}/unicorn/store-slow-path.patch)
set(HALCYRA_UNICORN_RECIPE ${CMAKE_CURRENT_LIST_DIR}/unicorn/build.sh)

set(HALCYRA_UNICORN "$ENV{HALCYRA_UNICORN}" CACHE STRING
    "The emulator's engine: empty for Debian's source built here (the system's libunicorn when it cannot be had), 'system' for the system's libunicorn")
set(HALCYRA_UNICORN_CACHE "${CMAKE_SOURCE_DIR}/.cache/unicorn" CACHE PATH
    "Where the engine built from Debian's source is kept, one folder per version and patch")

find_package(Threads REQUIRED)

# The system's library: its header, its shared library, and its Debian package's version and
# copyright file where dpkg knows them.
find_path(HALCYRA_SYSTEM_UNICORN_INCLUDE unicorn/unicorn.h)
find_library(HALCYRA_SYSTEM_UNICORN_LIBRARY NAMES libunicorn.so unicorn)
mark_as_advanced(HALCYRA_SYSTEM_UNICORN_INCLUDE HALCYRA_SYSTEM_UNICORN_LIBRARY)
if(HALCYRA_SYSTEM_UNICORN_INCLUDE AND HALCYRA_SYSTEM_UNICORN_LIBRARY)
    add_library(halcyra_unicorn_system INTERFACE)
    target_include_directories(halcyra_unicorn_system SYSTEM INTERFACE
                               ${HALCYRA_SYSTEM_UNICORN_INCLUDE})
    target_link_libraries(halcyra_unicorn_system INTERFACE ${HALCYRA_SYSTEM_UNICORN_LIBRARY})
endif()

# "2.0.1", from the API version in a unicorn.h.
function(halcyra_unicorn_api_version header out)
    file(STRINGS ${header} lines REGEX "^#define UC_API_(MAJOR|MINOR|PATCH) ")
    set(numbers)
    foreach(part MAJOR MINOR PATCH)
        foreach(line IN LISTS lines)
            if(line MATCHES "^#define UC_API_${part} +([0-9]+)")
                list(APPEND numbers ${CMAKE_MATCH_1})
            endif()
        endforeach()
    endforeach()
    list(JOIN numbers "." version)
    set(${out} ${version} PARENT_SCOPE)
endfunction()

# The engine built from Debian's source, from the cache or built into it now. Sets `dir` to its
# folder, or `why` to the reason it cannot be had.
function(halcyra_unicorn_built dir_out why_out)
    file(SHA256 ${HALCYRA_UNICORN_PATCH} patch_sum)
    file(SHA256 ${HALCYRA_UNICORN_RECIPE} recipe_sum)
    string(SHA256 key "${patch_sum} ${recipe_sum}")
    string(SUBSTRING ${key} 0 12 key)
    set(dir ${HALCYRA_UNICORN_CACHE}/${HALCYRA_UNICORN_DEBIAN_VERSION}-${key})
    if(NOT EXISTS ${dir}/lib/libunicorn.a)
        # One build at a time: another build folder configuring now waits for it, then finds it.
        file(MAKE_DIRECTORY ${HALCYRA_UNICORN_CACHE})
        file(LOCK ${HALCYRA_UNICORN_CACHE}/lock GUARD FUNCTION TIMEOUT 1800
             RESULT_VARIABLE locked)
        if(NOT locked STREQUAL "0")
            set(${why_out} "could not lock ${HALCYRA_UNICORN_CACHE}/lock: ${locked}" PARENT_SCOPE)
            return()
        endif()
    endif()
    if(NOT EXISTS ${dir}/lib/libunicorn.a)
        file(REMOVE_RECURSE ${dir})
        set(log ${dir}.log)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${dir})
        message(STATUS "unicorn: building Debian's unicorn-engine ${HALCYRA_UNICORN_DEBIAN_VERSION} with its patch into ${shown} (log: ${log})")
        execute_process(
            COMMAND bash ${HALCYRA_UNICORN_RECIPE} ${HALCYRA_UNICORN_DEBIAN_VERSION}
                    ${HALCYRA_UNICORN_PATCH} ${dir} ${HALCYRA_UNICORN_DEBIAN_FILES}
            OUTPUT_FILE ${log}
            ERROR_VARIABLE why
            ERROR_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0 OR NOT EXISTS ${dir}/lib/libunicorn.a)
            string(REGEX REPLACE "^unicorn/build\\.sh: " "" why "${why}")
            string(REGEX REPLACE "\n.*" "" why "${why}")
            if(why STREQUAL "")
                set(why "cmake/unicorn/build.sh failed (status ${status}; see ${log})")
            endif()
            set(${why_out} ${why} PARENT_SCOPE)
            return()
        endif()
    endif()
    set(${dir_out} ${dir} PARENT_SCOPE)
endfunction()

add_library(halcyra_unicorn INTERFACE)
set(built_dir)
set(why)
if(HALCYRA_UNICORN STREQUAL "system")
    set(why "HALCYRA_UNICORN=system asks for it")
elseif(HALCYRA_UNICORN STREQUAL "")
    halcyra_unicorn_built(built_dir why)
else()
    message(FATAL_ERROR "HALCYRA_UNICORN is '${HALCYRA_UNICORN}': it must be empty (Debian's "
                        "source built here) or 'system' (the system's libunicorn)")
endif()

set(HALCYRA_UNICORN_BUILT OFF)
if(built_dir)
    set(HALCYRA_UNICORN_BUILT ON)
    add_library(halcyra_unicorn_static STATIC IMPORTED)
    set_target_properties(halcyra_unicorn_static PROPERTIES
        IMPORTED_LOCATION ${built_dir}/lib/libunicorn.a
        INTERFACE_INCLUDE_DIRECTORIES ${built_dir}/include
        INTERFACE_LINK_LIBRARIES "Threads::Threads;m")
    target_link_libraries(halcyra_unicorn INTERFACE halcyra_unicorn_static)
    halcyra_unicorn_api_version(${built_dir}/include/unicorn/unicorn.h api)
    set(HALCYRA_UNICORN_ENGINE
        "Unicorn ${api}, built here from Debian's unicorn-engine ${HALCYRA_UNICORN_DEBIAN_VERSION} source with cmake/unicorn/store-slow-path.patch (ARM only, static)")
    set(HALCYRA_UNICORN_COPYRIGHT ${built_dir}/copyright)
    set(HALCYRA_UNICORN_COPYING ${built_dir}/COPYING)
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${built_dir})
    message(STATUS "halcyra: unicorn: Debian's unicorn-engine ${HALCYRA_UNICORN_DEBIAN_VERSION} with cmake/unicorn/store-slow-path.patch, built in ${shown}")
elseif(TARGET halcyra_unicorn_system)
    target_link_libraries(halcyra_unicorn INTERFACE halcyra_unicorn_system)
    halcyra_unicorn_api_version(${HALCYRA_SYSTEM_UNICORN_INCLUDE}/unicorn/unicorn.h api)
    set(package)
    set(HALCYRA_UNICORN_COPYRIGHT)
    set(HALCYRA_UNICORN_COPYING)
    if(EXISTS /usr/share/common-licenses/GPL-2)
        set(HALCYRA_UNICORN_COPYING /usr/share/common-licenses/GPL-2)
    endif()
    find_program(HALCYRA_DPKG_QUERY dpkg-query)
    mark_as_advanced(HALCYRA_DPKG_QUERY)
    if(HALCYRA_DPKG_QUERY)
        execute_process(COMMAND ${HALCYRA_DPKG_QUERY} -S ${HALCYRA_SYSTEM_UNICORN_LIBRARY}
                        OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        # "libunicorn-dev:amd64: /usr/lib/...": the runtime package is libunicorn2.
        if(owner MATCHES "^libunicorn-dev")
            execute_process(COMMAND ${HALCYRA_DPKG_QUERY} -W -f=\${Version} libunicorn2
                            OUTPUT_VARIABLE package ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(package)
                set(package " (Debian's libunicorn2 ${package})")
            endif()
            if(EXISTS /usr/share/doc/libunicorn2/copyright)
                set(HALCYRA_UNICORN_COPYRIGHT /usr/share/doc/libunicorn2/copyright)
            endif()
        endif()
    endif()
    set(HALCYRA_UNICORN_ENGINE "Unicorn ${api}, the system's libunicorn${package}")
    message(STATUS "halcyra: unicorn: the system's libunicorn${package}: ${why}")
else()
    message(FATAL_ERROR "no Unicorn engine: ${why}, and the system has no libunicorn "
                        "(Debian: libunicorn-dev; tools/deps/install.sh installs it)")
endif()
unset(built_dir)
unset(why)
