# Builds the Debian package of a build and checks its control fields and file
# list. Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -P CheckDebianPackage.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/Run.cmake")

run(cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
set(package "${WORK_DIR}/corvantis-hosting_0.1.0_amd64.deb")
if(NOT EXISTS "${package}")
  file(GLOB made "${WORK_DIR}/*.deb")
  message(FATAL_ERROR "expected ${package}, cpack made: ${made}")
endif()

foreach(field_and_value "Package=corvantis-hosting" "Version=0.1.0" "Architecture=amd64"
                        "Section=admin")
  string(REPLACE "=" ";" pair "${field_and_value}")
  list(GET pair 0 field)
  list(GET pair 1 value)
  run(dpkg-deb -f "${package}" ${field})
  string(STRIP "${output}" output)
  if(NOT output STREQUAL value)
    message(FATAL_ERROR "${field}: expected ${value}, found '${output}'")
  endif()
endforeach()
foreach(field Maintainer Description)
  run(dpkg-deb -f "${package}" ${field})
  if(output STREQUAL "")
    message(FATAL_ERROR "${field} is empty")
  endif()
endforeach()

run(dpkg-deb -c "${package}")
foreach(path ./usr/bin/corvantis-hosting ./usr/share/man/man1/corvantis-hosting.1.gz
             ./usr/share/bash-completion/completions/corvantis-hosting
             ./usr/share/zsh/vendor-completions/_corvantis-hosting
             ./usr/share/fish/vendor_completions.d/corvantis-hosting.fish
             ./usr/share/doc/corvantis-hosting/README.md ./usr/share/doc/corvantis-hosting/NOTICE)
  string(FIND "${output}" " ${path}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${path} missing from the package:\n${output}")
  endif()
endforeach()
foreach(unwanted include/ .a\n cmake/)
  string(FIND "${output}" "${unwanted}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "development file '${unwanted}' in the package:\n${output}")
  endif()
endforeach()
message(STATUS "${package} checked")
