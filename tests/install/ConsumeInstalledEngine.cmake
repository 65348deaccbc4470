# Installs the development component of a build into a scratch prefix, then
# configures, builds and runs examples/fleet_summary against it.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P ConsumeInstalledEngine.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

include("${CMAKE_CURRENT_LIST_DIR}/Run.cmake")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component development)
# The consumer is built with the same sanitizer flags as the libraries.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/fleet_summary" -B "${WORK_DIR}/build" -G Ninja
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/fleet_summary")
set(expected "Corvantis Hosting Fleet: 1 Tenants, 2 VHosts, 1 cgroups Jails, 0 Wasm Workers, 3 Anycast Nodes\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "unexpected output: ${output}")
endif()
message(STATUS "fleet_summary built against the installed engine: ${output}")
