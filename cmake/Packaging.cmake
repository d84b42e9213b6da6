# `cpack -G DEB` in a build directory makes a Debian package of everything
# installed, with Debian's own packages as its dependencies.
set(CPACK_PACKAGE_NAME "quillon")
set(CPACK_PACKAGE_VENDOR "Quillon Utils")
set(CPACK_PACKAGE_CONTACT "Quillon Utils <quillon@quillon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS companion that mails subscribers about unread BBS mail")
set(CPACK_PACKAGE_DESCRIPTION
  "notify logs into a BBS as each subscriber on a timer and e-mails them about\nunread mail; users subscribe by leaving a message to a notify account. It\nalso forwards BBS mail and mails activity reports. Includes the bbsd BBS\nserver, bbsctl, the libwcsrv client library and the kestrin tray icon\ncontrol.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# The libraries the programs link come from dpkg-shlibdeps; the SQL driver
# and the SVG support are plugins Qt loads at run time, which it cannot see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite (>= 6.4), libqt6svg6 (>= 6.4)")
# Debian ships programs stripped; the libraries come with a shlibs file and
# an ldconfig trigger.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/dist/debian/shlibs ${CMAKE_SOURCE_DIR}/dist/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
include(CPack)
