# What `cmake --install` puts where, and the Debian package built from it.
#   component runtime:     the program, its manual page, shell completions,
#                          docs, copyright and changelog
#   component development: the libraries' headers, archives, CMake packages,
#                          pkg-config files and their licences
include(CMakePackageConfigHelpers)

set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(corvantis_changelog ALL DEPENDS ${changelog})

set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvantis-hosting)
install(FILES README.md NOTICE packaging/copyright ${changelog} DESTINATION ${doc_dir}
  COMPONENT runtime)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME corvantis-hosting COMPONENT runtime)
install(FILES LICENSE NOTICE packaging/copyright DESTINATION ${doc_dir}-dev
  COMPONENT development)

set(cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake")
install(TARGETS web_orvik_engine EXPORT web_orvik_engine_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY crates/web_orvik_engine/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT web_orvik_engine_targets NAMESPACE web_orvik_engine::
  FILE web_orvik_engineTargets.cmake DESTINATION ${cmake_dir}/web_orvik_engine
  COMPONENT development)

install(TARGETS self_update async_runtime fd_io EXPORT self_update_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY crates/self_update/include/ crates/async_runtime/include/
  crates/fd_io/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT self_update_targets NAMESPACE self_update::
  FILE self_updateTargets.cmake DESTINATION ${cmake_dir}/self_update COMPONENT development)

# The static build compiles fmt into the archives; the shared one links it.
if(CORVANTIS_STATIC_PROGRAM)
  set(ARCHIVES_NEED_LIBFMT FALSE)
  set(PC_FMT "")
else()
  set(ARCHIVES_NEED_LIBFMT TRUE)
  set(PC_FMT " fmt")
endif()
# pkg-config files find the prefix from where they lie, so that an installed
# tree can move.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
foreach(package web_orvik_engine self_update)
  configure_package_config_file(cmake/templates/${package}Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake
    INSTALL_DESTINATION ${cmake_dir}/${package})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake
    DESTINATION ${cmake_dir}/${package} COMPONENT development)
  configure_file(cmake/templates/${package}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${package}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${package}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# The Debian package carries the runtime component: the program an operator
# installs. Developers use the development component through cmake --install.
set(CPACK_PACKAGE_NAME corvantis-hosting)
set(CPACK_PACKAGE_VENDOR "Corvantis")
set(CPACK_PACKAGE_CONTACT "Corvantis maintainers <maintainers@corvantis.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web-hosting fleet console")
# Component packaging reads the component's description, not the package's.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION [=[
A console program for the operator of a web-hosting fleet. Each run builds
an in-memory fleet with fixed default contents (white-label tenants,
virtual hosts, cgroups v2 resource jails, edge-worker routes, hot-snapshot
backups, blue/green deployment slots, custom domains and an anycast mesh
of edge nodes), performs one subcommand and prints its report. Nothing is
kept between runs.
.
The demo subcommand runs all ten hosting sub-engines and prints a
verification report; mcp announces the program as a JSON-RPC 2.0 bridge.]=])
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME corvantis-hosting)
set(CPACK_DEBIAN_RUNTIME_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The Debian source packages whose code the static program contains, at the
# versions installed here.
if(CORVANTIS_STATIC_PROGRAM)
  set(built_using "")
  foreach(binary_package libicu-dev libsodium-dev libfmt-dev libcli11-dev libboost1.81-dev
                         libssl-dev libc6-dev libstdc++-12-dev)
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})"
      ${binary_package} OUTPUT_VARIABLE source RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-query found no ${binary_package}")
    endif()
    list(APPEND built_using "${source}")
  endforeach()
  list(JOIN built_using ", " CPACK_CORVANTIS_BUILT_USING)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/FinishDebianPackage.cmake)
endif()
include(CPack)
