# What `cmake --install` puts where, and the Debian package built from it.
#   component runtime:     the program, its manual page, bash completion, docs
#   component development: the libraries' headers, archives, CMake packages
#                          and pkg-config files
include(CMakePackageConfigHelpers)

install(FILES README.md NOTICE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvantis-hosting
  COMPONENT runtime)

set(cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake")
install(TARGETS web_orvik_engine EXPORT web_orvik_engine_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY crates/web_orvik_engine/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT web_orvik_engine_targets NAMESPACE web_orvik_engine::
  FILE web_orvik_engineTargets.cmake DESTINATION ${cmake_dir}/web_orvik_engine
  COMPONENT development)

install(TARGETS self_update async_runtime EXPORT self_update_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY crates/self_update/include/ crates/async_runtime/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT self_update_targets NAMESPACE self_update::
  FILE self_updateTargets.cmake DESTINATION ${cmake_dir}/self_update COMPONENT development)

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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Web-hosting fleet console")
set(CPACK_PACKAGE_DESCRIPTION
  "Console program for the operator of a web-hosting fleet: tenants, virtual hosts, cgroups v2 jails, edge workers, snapshots, blue/green slots, custom domains and anycast nodes, worked on in memory, one subcommand per run.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME corvantis-hosting)
set(CPACK_DEBIAN_RUNTIME_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
