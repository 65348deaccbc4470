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

# The consumer is built with the same sanitizer flags as the libraries.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/fleet_summary" -B "${WORK_DIR}/cmake-build" -G Ninja
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/fleet_summary")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the CMake consumer printed: ${output}")
endif()

file(GLOB_RECURSE pc_files "${prefix}/*/web_orvik_engine.pc")
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags --libs self_update web_orvik_engine)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
run(c++ ${extra_flags} "${SOURCE_DIR}/examples/fleet_summary/main.cpp" ${flags}
  -o "${WORK_DIR}/fleet_summary_pc")
run("${WORK_DIR}/fleet_summary_pc")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the pkg-config consumer printed: ${output}")
endif()

# The updater alone: its archive refers to nothing of the engine or ICU, and
# neither its CMake package nor its pkg-config file brings them in.
file(GLOB_RECURSE updater_archive "${prefix}/*/libself_update.a")
run(nm -C --undefined-only ${updater_archive})
if(output MATCHES "web_orvik_engine|icu_[0-9]|u_[A-Za-z]+_[0-9][0-9]")
  message(FATAL_ERROR "libself_update.a needs the engine or ICU:\n${output}")
endif()
set(expected_check "0.2.0 is newer than 0.1.0: true\nhttp://example.com/app may be downloaded: false\nan announcement without a URL: missing field `download_url`\n")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/update_check" -B "${WORK_DIR}/check-build" -G Ninja
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
file(READ "${WORK_DIR}/check-build/CMakeCache.txt" cache)
if(cache MATCHES "web_orvik_engine_DIR|ICU_")
  message(FATAL_ERROR "find_package(self_update) looked for the engine or ICU")
endif()
run(${CMAKE_COMMAND} --build "${WORK_DIR}/check-build")
run("${WORK_DIR}/check-build/update_check")
if(NOT output STREQUAL expected_check)
  message(FATAL_ERROR "the CMake consumer of the updater printed: ${output}")
endif()
run(pkg-config --cflags --libs self_update)
if(output MATCHES "web_orvik_engine|icu")
  message(FATAL_ERROR "pkg-config self_update names the engine or ICU: ${output}")
endif()
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(c++ ${extra_flags} "${SOURCE_DIR}/examples/update_check/main.cpp" ${flags}
  -o "${WORK_DIR}/update_check_pc")
run("${WORK_DIR}/update_check_pc")
if(NOT output STREQUAL expected_check)
  message(FATAL_ERROR "the pkg-config consumer of the updater printed: ${output}")
endif()
message(STATUS "fleet_summary and update_check built from a moved prefix, with CMake and with pkg-config")
