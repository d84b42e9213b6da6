# `cpack -G DEB` in a build directory makes a Debian package of everything
# installed, with Debian's own packages as its dependencies.
set(CPACK_PACKAGE_NAME "quillon")
set(CPACK_PACKAGE_VENDOR "Quillon Utils")
set(CPACK_PACKAGE_CONTACT "Quillon Utils <quillon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "BBS companion: mails subscribers about unread BBS mail, forwards it, reports activity")
set(CPACK_PACKAGE_DESCRIPTION
  "notify logs into a BBS as each subscriber on a timer and e-mails them about unread mail;\n users subscribe by leaving a message to a notify account. Includes the bbsd BBS server,\n bbsctl, the libwcsrv client library and the kestrin tray icon control.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6svg6 (>= 6.4), libqt6dbus6 (>= 6.4), libqt6network6 (>= 6.4), libqt6sql6 (>= 6.4), libqt6sql6-sqlite (>= 6.4), libsqlite3-0, libssl3, libcurl4, libgmime-3.0-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
include(CPack)
