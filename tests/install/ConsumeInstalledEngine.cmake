# Installs the development component of a build (or unpacks the Debian
# development package) into a scratch prefix, moves the whole tree
# elsewhere, then builds examples/fleet_summary against the moved tree
# twice, through the CMake packages and through pkg-config, with no C++
# standard named, and runs both programs.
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
message(STATUS "fleet_summary built from a moved prefix, with CMake and with pkg-config")
