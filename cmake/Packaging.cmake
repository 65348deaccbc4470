# What `cmake --install` puts where (debian/ picks the Debian packages' files
# from the same install):
#   component runtime:     the program, its manual page, shell completions,
#                          docs, copyright and changelog
#   component development: the libraries' headers, archives, CMake packages,
#                          pkg-config files and their licences
include(CMakePackageConfigHelpers)

set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(corvantis_changelog ALL DEPENDS ${changelog})

set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvantis-hosting)
install(FILES README.md NOTICE packaging/copyright ${changelog} DESTINATION ${doc_dir}
  COMPONENT runtime)
install(FILES LICENSE NOTICE packaging/copyright DESTINATION ${doc_dir}-dev
  COMPONENT development)

set(cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake")
install(TARGETS result_and_text EXPORT result_and_text_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY crates/result_and_text/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT result_and_text_targets NAMESPACE result_and_text::
  FILE result_and_textTargets.cmake DESTINATION ${cmake_dir}/result_and_text
  COMPONENT development)

install(TARGETS web_orvik_engine EXPORT web_orvik_engine_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY crates/web_orvik_engine/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT web_orvik_engine_targets NAMESPACE web_orvik_engine::
  FILE web_orvik_engineTargets.cmake DESTINATION ${cmake_dir}/web_orvik_engine
  COMPONENT development)

install(TARGETS self_update async_runtime fd_io identity_note EXPORT self_update_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY crates/self_update/include/ crates/async_runtime/include/
  crates/fd_io/include/ crates/identity_note/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT self_update_targets NAMESPACE self_update::
  FILE self_updateTargets.cmake DESTINATION ${cmake_dir}/self_update COMPONENT development)

# pkg-config files find the prefix from where they lie, so that an installed
# tree can move.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
foreach(package result_and_text web_orvik_engine self_update)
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
