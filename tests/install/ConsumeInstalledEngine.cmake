# Installs the development component of a build (or unpacks the Debian
# development package) into a scratch prefix, moves the whole tree
# elsewhere, then builds examples/fleet_summary (engine and updater) and
# examples/update_check (the updater alone, which must need nothing of the
# engine nor ICU) against the moved tree, each twice, through the CMake
# packages and through pkg-config, with no C++ standard named, and runs them.
# Run as: cmake -DBUILD_DIR=... (or -DDEV_PACKAGE=....deb) -DSOURCE_DIR=... -DWORK_DIR=...
#   -P ConsumeInstalledEngine.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(installed "${WORK_DIR}/installed")
set(prefix "${WORK_DIR}/moved")

include("${CMAKE_CURRENT_LIST_DIR}/Run.cmake")

if(DEV_PACKAGE)
  file(MAKE_DIRECTORY "${WORK_DIR}")
  run(dpkg-deb -x "${DEV_PACKAGE}" "${WORK_DIR}/unpacked")
  file(RENAME "${WORK_DIR}/unpacked/usr" "${prefix}")
else()
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${installed}" --component development)
  file(RENAME "${installed}" "${prefix}")
endif()

set(expected "Corvantis Hosting Fleet: 1 Tenants, 2 VHosts, 1 cgroups Jails, 0 Wasm Workers, 3 Anycast Nodes\n0.2.0 is newer than 0.1.0: true\n")

file(GLOB_RECURSE pc_files "${prefix}/*/web_orvik_engine.pc")
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")

# Builds examples/<example> against the moved tree with CMake and with
# pkg-config (the packages named in the rest of the arguments), runs both
# programs and expects them to print `expected`. Each build is made with the
# same sanitizer flags as the libraries. `unwanted` must appear neither in
# the CMake cache nor in what pkg-config gives.
function(consume example expected unwanted)
  set(build "${WORK_DIR}/${example}-cmake")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/${example}" -B "${build}" -G Ninja
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  file(READ "${build}/CMakeCache.txt" cache)
  if(cache MATCHES "${unwanted}")
    message(FATAL_ERROR "the CMake packages of ${example} brought in ${CMAKE_MATCH_0}")
  endif()
  run(${CMAKE_COMMAND} --build "${build}")
  run("${build}/${example}")
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "the CMake consumer ${example} printed: ${output}")
  endif()

  run(pkg-config --cflags --libs ${ARGN})
  if(output MATCHES "${unwanted}")
    message(FATAL_ERROR "pkg-config ${ARGN} brought in ${CMAKE_MATCH_0}")
  endif()
  string(STRIP "${output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(c++ ${extra_flags} "${SOURCE_DIR}/examples/${example}/main.cpp" ${flags}
    -o "${WORK_DIR}/${example}_pc")
  run("${WORK_DIR}/${example}_pc")
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "the pkg-config consumer ${example} printed: ${output}")
  endif()
endfunction()

consume(fleet_summary "${expected}" "^$" self_update web_orvik_engine)

# The updater alone: its archive refers to nothing of the engine or ICU, and
# neither its CMake package nor its pkg-config file brings them in.
file(GLOB_RECURSE updater_archive "${prefix}/*/libself_update.a")
run(nm -C --undefined-only ${updater_archive})
if(output MATCHES "web_orvik_engine|icu_[0-9]|u_[A-Za-z]+_[0-9][0-9]")
  message(FATAL_ERROR "libself_update.a needs the engine or ICU:\n${output}")
endif()
consume(update_check
  "0.2.0 is newer than 0.1.0: true\nhttp://example.com/app may be downloaded: false\nan announcement without a URL: missing field `download_url`\n"
  "web_orvik_engine|ICU_|icu" self_update)
message(STATUS "fleet_summary and update_check built from a moved prefix, with CMake and with pkg-config")
