# Checks what `make package` built with Debian's tools, as Debian would: the
# source package, the program's package (control fields, dependencies that
# dh_shlibdeps found, file list, shared libraries and hardening, the
# copyright file, the manual page, the apt-only update) and the development
# package, and lintian --pedantic on the .changes with no error, no warning
# and no override.
# Run as: cmake -DPACKAGE_DIR=build/debian -DSOURCE_DIR=... -DWORK_DIR=...
#   -P CheckDebianPackage.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/Run.cmake")

function(expect_in haystack needle what)
  string(FIND "${haystack}" "${needle}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${what}: '${needle}' missing from:\n${haystack}")
  endif()
endfunction()
function(expect_not_in haystack needle what)
  string(FIND "${haystack}" "${needle}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "${what}: '${needle}' found in:\n${haystack}")
  endif()
endfunction()

set(version 0.1.0)
set(changes "${PACKAGE_DIR}/corvantis-hosting_${version}_amd64.changes")
set(program_deb "${PACKAGE_DIR}/corvantis-hosting_${version}_amd64.deb")
set(dev_deb "${PACKAGE_DIR}/corvantis-hosting-dev_${version}_amd64.deb")
foreach(made "${changes}" "${program_deb}" "${dev_deb}"
             "${PACKAGE_DIR}/corvantis-hosting-dbgsym_${version}_amd64.deb"
             "${PACKAGE_DIR}/corvantis-hosting_${version}.dsc"
             "${PACKAGE_DIR}/corvantis-hosting_${version}.tar.xz")
  if(NOT EXISTS "${made}")
    file(GLOB all "${PACKAGE_DIR}/*")
    message(FATAL_ERROR "${made} was not built; there are: ${all}")
  endif()
endforeach()

# The program's package.
run(dpkg-deb -f "${program_deb}")
set(control "${output}")
foreach(field "Package: corvantis-hosting\n" "Version: ${version}\n" "Architecture: amd64\n"
              "Section: admin\n" "Maintainer: Corvantis maintainers")
  expect_in("${control}" "${field}" "control")
endforeach()
if(NOT control MATCHES "Description: [^\n]+\n [^\n]+\n [^\n]+\n")
  message(FATAL_ERROR "no extended description:\n${control}")
endif()
if(NOT control MATCHES "\nDepends: ([^\n]+)")
  message(FATAL_ERROR "no Depends:\n${control}")
endif()
set(depends "${CMAKE_MATCH_1}")
foreach(library libc6 libicu72 libsodium23 libfmt9 libstdc\\+\\+6)
  if(NOT depends MATCHES "(^|, )${library} ")
    message(FATAL_ERROR "Depends lacks ${library}: ${depends}")
  endif()
endforeach()
# Its update only points to apt: nothing of the self-update facility's TLS,
# JSON and URL libraries is linked.
foreach(library libssl3 libboost-json libboost-url)
  expect_not_in("${depends}" "${library}" "Depends")
endforeach()
expect_not_in("${control}" "Built-Using" "control")

run(dpkg-deb -c "${program_deb}")
set(contents "${output}")
foreach(path usr/bin/corvantis-hosting usr/share/man/man1/corvantis-hosting.1.gz
             usr/share/bash-completion/completions/corvantis-hosting
             usr/share/zsh/vendor-completions/_corvantis-hosting
             usr/share/fish/vendor_completions.d/corvantis-hosting.fish
             usr/share/doc/corvantis-hosting/copyright usr/share/doc/corvantis-hosting/changelog.gz)
  expect_in("${contents}" " ./${path}\n" "program package contents")
endforeach()
foreach(unwanted include/ .a\n cmake/ pkgconfig lintian)
  expect_not_in("${contents}" "${unwanted}" "program package contents")
endforeach()

# Linked against Debian's shared libraries, hardened by dpkg-buildflags.
set(tree "${WORK_DIR}/program")
run(dpkg-deb -x "${program_deb}" "${tree}")
set(program "${tree}/usr/bin/corvantis-hosting")
run(readelf -h -d -l "${program}")
set(elf "${output}")
foreach(mark "DYN (Position-Independent Executable file)" "GNU_RELRO" "BIND_NOW"
             "[libicuuc.so.72]" "[libsodium.so.23]" "[libfmt.so.9]" "[libstdc++.so.6]")
  expect_in("${elf}" "${mark}" "program headers")
endforeach()
if(NOT elf MATCHES "FLAGS_1[^\n]*NOW[^\n]*PIE")
  message(FATAL_ERROR "not a PIE bound at start-up:\n${elf}")
endif()
# What it is, in the note that dh_strip keeps and the standalone updater
# reads (and refuses: a package's build never replaces a standalone one).
run(readelf --notes "${program}")
expect_in("${output}" "Corvantis" "identity note")
run(nm -D "${program}")
expect_in("${output}" " __stack_chk_fail" "stack protection")
expect_in("${output}" "_chk@" "_FORTIFY_SOURCE")
run("${program}" mesh --region EU-West)
expect_in("${output}" "  Node ID       : edge-eu-fra-01\n" "the packaged program")
# The package's program is dpkg's to replace.
string(CONCAT refusal "Error: corvantis-hosting ${version} (package) is managed by the Debian "
  "package corvantis-hosting and is updated with apt: apt-get update && apt-get install "
  "--only-upgrade corvantis-hosting\n")
execute_process(COMMAND "${program}" update OUTPUT_VARIABLE out ERROR_VARIABLE err
  RESULT_VARIABLE status)
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL refusal)
  message(FATAL_ERROR "update did not point to apt (${status}):\n${out}${err}")
endif()

# The project's paragraph and one for each library compiled in from headers.
file(READ "${tree}/usr/share/doc/corvantis-hosting/copyright" copyright)
foreach(paragraph "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
                  "Files: *\nCopyright: 2026 Corvantis\nLicense: Apache-2.0\n"
                  "\nLicense: BSL-1.0\n" "\nLicense: BSD-3-clause\n"
                  "\nLicense: Expat with embedded exception\n" "\nLicense: MIT\n"
                  "\nLicense: GPL-3+ with GCC-Runtime-Library-3.1 exception\n")
  expect_in("${copyright}" "${paragraph}" "copyright")
endforeach()

execute_process(COMMAND man --warnings -E UTF-8 -l -Tutf8 -Z
    "${tree}/usr/share/man/man1/corvantis-hosting.1.gz"
  OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "the manual page does not render cleanly (${status}):\n${warnings}")
endif()

# The development package: what find_package and pkg-config need.
run(dpkg-deb -f "${dev_deb}" Depends)
foreach(needed libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libfmt-dev libicu-dev
               libsodium-dev libssl-dev libzstd-dev pkg-config)
  expect_in("${output}" "${needed}" "development package Depends")
endforeach()
run(dpkg-deb -c "${dev_deb}")
foreach(path usr/include/web_orvik_engine/ usr/include/self_update/updater.hpp
             usr/lib/x86_64-linux-gnu/libweb_orvik_engine.a
             usr/lib/x86_64-linux-gnu/libself_update.a
             usr/lib/x86_64-linux-gnu/cmake/web_orvik_engine/web_orvik_engineConfig.cmake
             usr/lib/x86_64-linux-gnu/cmake/self_update/self_updateConfig.cmake
             usr/lib/x86_64-linux-gnu/pkgconfig/web_orvik_engine.pc
             usr/lib/x86_64-linux-gnu/pkgconfig/self_update.pc
             usr/share/doc/corvantis-hosting-dev/copyright)
  expect_in("${output}" " ./${path}" "development package contents")
endforeach()

# A consumer built with CMake and with pkg-config against the unpacked
# development package alone.
run(${CMAKE_COMMAND} "-DDEV_PACKAGE=${dev_deb}" "-DSOURCE_DIR=${SOURCE_DIR}"
  "-DWORK_DIR=${WORK_DIR}/consumer" -P "${CMAKE_CURRENT_LIST_DIR}/ConsumeInstalledEngine.cmake")

# lintian on every package of the build, and not one override anywhere.
file(GLOB_RECURSE overrides "${PACKAGE_DIR}/corvantis-hosting-${version}/debian/*lintian-overrides*")
if(overrides)
  message(FATAL_ERROR "lintian overrides: ${overrides}")
endif()
execute_process(COMMAND lintian --pedantic --display-info "${changes}"
  OUTPUT_VARIABLE lintian ERROR_VARIABLE lintian_errors RESULT_VARIABLE status)
if(lintian MATCHES "(^|\n)[EW]: " OR NOT status EQUAL 0 OR lintian MATCHES "overridden")
  message(FATAL_ERROR "lintian (${status}):\n${lintian}${lintian_errors}")
endif()
message(STATUS "lintian --pedantic --display-info:\n${lintian}")
