# A CPack post-build script that does for each Debian package made what
# CPack cannot: it adds the Built-Using field (the Debian source packages
# whose code the static program contains), strips the .comment and .note
# sections as dh_strip would, and packs the package again with xz.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\n(Description:)" "\nBuilt-Using: ${CPACK_CORVANTIS_BUILT_USING}\n\\1"
    control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  file(GLOB programs "${tree}/usr/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${program}"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  execute_process(COMMAND sh -c "find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums"
    WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -z9 --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
