# `cpack -G DEB` in the build folder makes a Debian package; shlibdeps works out its dependencies.
set(CPACK_PACKAGE_NAME "vintrala")
set(CPACK_PACKAGE_VENDOR "Vintrala")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VINTRALA_DESCRIPTION_EN}")
set(CPACK_PACKAGE_DESCRIPTION "Vintrala talks to a device on a serial port: pick a port from COM1
to COM6, connect, type a line and send it, and see what the device sends back.
The window is in Spanish.")
set(CPACK_PACKAGE_HOMEPAGE_URL "http://${VINTRALA_HOME_PAGE}")
set(CPACK_PACKAGE_CONTACT "Vintrala <soporte@${VINTRALA_HOME_PAGE}>")
set(CPACK_STRIP_FILES ON)
# A plain strip keeps the compilers' version notes; Debian's own packaging drops them too.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vintrala\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

# Debian policy wants a copyright file and a compressed changelog in the package's doc folder.
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/vintrala)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright DESTINATION ${_docdir})
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/debian/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/debian/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${_docdir})

include(CPack)
