# Builds the Debian package of a release build and checks it as Debian
# would: control fields, file list, the program's size and hardening, the
# copyright file, the manual page, and lintian with no error or warning.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -P CheckDebianPackage.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/Run.cmake")

function(expect_in haystack needle what)
  string(FIND "${haystack}" "${needle}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${what}: '${needle}' missing from:\n${haystack}")
  endif()
endfunction()

run(cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
set(package "${WORK_DIR}/corvantis-hosting_0.1.0_amd64.deb")
if(NOT EXISTS "${package}")
  file(GLOB made "${WORK_DIR}/*.deb")
  message(FATAL_ERROR "expected ${package}, cpack made: ${made}")
endif()

run(dpkg-deb -f "${package}")
set(control "${output}")
foreach(field "Package: corvantis-hosting" "Version: 0.1.0" "Architecture: amd64"
              "Section: admin" "Maintainer: Corvantis maintainers")
  expect_in("${control}" "${field}" "control")
endforeach()
# A summary and an extended description of several lines.
if(NOT control MATCHES "Description: [^\n]+\n [^\n]+\n [^\n]+\n")
  message(FATAL_ERROR "no extended description:\n${control}")
endif()
if(NOT control MATCHES "Built-Using: ([^\n]+)")
  message(FATAL_ERROR "no Built-Using field:\n${control}")
endif()
set(built_using "${CMAKE_MATCH_1}")

run(dpkg-deb -c "${package}")
set(contents "${output}")
foreach(path usr/bin/corvantis-hosting usr/share/man/man1/corvantis-hosting.1.gz
             usr/share/bash-completion/completions/corvantis-hosting
             usr/share/zsh/vendor-completions/_corvantis-hosting
             usr/share/fish/vendor_completions.d/corvantis-hosting.fish
             usr/share/doc/corvantis-hosting/copyright usr/share/doc/corvantis-hosting/changelog.gz
             usr/share/lintian/overrides/corvantis-hosting)
  expect_in("${contents}" " ./${path}\n" "package contents")
endforeach()
foreach(unwanted include/ .a\n cmake/ pkgconfig)
  string(FIND "${contents}" "${unwanted}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "development file '${unwanted}' in the package:\n${contents}")
  endif()
endforeach()

# The program as shipped: at most 10 MiB (it carries OpenSSL's TLS client for
# `update`), position-independent, bound now,
# with read-only relocations; the unstripped build shows the stack guard.
set(tree "${WORK_DIR}/tree")
run(dpkg-deb -x "${package}" "${tree}")
set(program "${tree}/usr/bin/corvantis-hosting")
file(SIZE "${program}" size)
if(size GREATER 10485760)
  message(FATAL_ERROR "the program is ${size} bytes, more than 10 MiB")
endif()
run(readelf -h -d -l "${program}")
foreach(mark "DYN (Position-Independent Executable file)" "BIND_NOW" "GNU_RELRO")
  expect_in("${output}" "${mark}" "program headers")
endforeach()
if(NOT output MATCHES "FLAGS_1[^\n]*NOW[^\n]*PIE")
  message(FATAL_ERROR "not a PIE bound at start-up:\n${output}")
endif()
run(nm "${BUILD_DIR}/apps/corvantis_hosting/corvantis-hosting")
expect_in("${output}" " __stack_chk_fail" "stack protection")
run("${program}" mesh --region EU-West)
expect_in("${output}" "  Node ID       : edge-eu-fra-01\n" "the packaged program")

# Every source package the program was built from has its paragraph.
file(READ "${tree}/usr/share/doc/corvantis-hosting/copyright" copyright)
expect_in("${copyright}"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "copyright")
expect_in("${copyright}" "License: Apache-2.0\n" "copyright")
string(REGEX MATCHALL "[a-z0-9.+-]+ \\(=" sources "${built_using}")
list(LENGTH sources source_count)
if(source_count LESS 8)
  message(FATAL_ERROR "Built-Using names too few sources: ${built_using}")
endif()
foreach(source IN LISTS sources)
  string(REPLACE " (=" "" source "${source}")
  expect_in("${copyright}" "Debian source package ${source}" "copyright")
endforeach()

# The manual page renders without a warning.
execute_process(COMMAND man --warnings -E UTF-8 -l -Tutf8 -Z
    "${tree}/usr/share/man/man1/corvantis-hosting.1.gz"
  OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "the manual page does not render cleanly (${status}):\n${warnings}")
endif()

execute_process(COMMAND lintian --pedantic
    "${package}" OUTPUT_VARIABLE lintian ERROR_VARIABLE lintian_errors RESULT_VARIABLE status)
if(lintian MATCHES "(^|\n)[EW]: " OR NOT status EQUAL 0)
  message(FATAL_ERROR "lintian (${status}):\n${lintian}${lintian_errors}")
endif()
message(STATUS "${package} checked; lintian:\n${lintian}")
