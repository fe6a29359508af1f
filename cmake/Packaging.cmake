# The Debian package, made by `cpack` in the build tree (scripts/package runs
# it): torpedo_VERSION_ARCH.deb with everything the install rules put in place.
# Depends is left to dpkg-shlibdeps, which reads it off the programs' libraries.

find_program(GZIP gzip REQUIRED)

# Debian wants a copyright file and a changelog beside every package's documents.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../data/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/../data/debian/changelog ${changelog}
  COMMAND ${GZIP} -9nf ${changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../data/debian/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torpedo)
set(CPACK_PACKAGE_VENDOR "The torpedo developers")
set(CPACK_PACKAGE_CONTACT "The torpedo developers <torpedo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the HTTP interface of an SMS gateway")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "From one window, in Brazilian Portuguese, an operator checks the account's
credits, sends an SMS to one number now or at a scheduled date and time,
cancels a scheduled sending, and asks the state of a sending.
.
The package also holds torpedo-cli, the same operations for scripts, and
torpedo-sim, a local gateway simulator for trying the programs out.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the SVG icon engine
# for the window icon, the Tahoma the form is laid out for, libsecret, through
# which QtKeychain reaches the Secret Service, and Qt's own texts in Portuguese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, fonts-wine, libsecret-1-0, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
