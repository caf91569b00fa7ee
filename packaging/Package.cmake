# The Debian package of the whole product: cpack -G DEB in a configured build
# folder (the default preset's is what users install) writes
# kestrion_<version>_<arch>.deb. The base directory is /opt/varnel; the
# service unit and its options file are the only files outside it.

set(CPACK_PACKAGE_NAME kestrion)
set(CPACK_PACKAGE_VENDOR "Varnel")
set(CPACK_PACKAGE_CONTACT "Kestrion developers <kestrion@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Kestrion client side: ODBC driver, bulk copy, transports, utilities and a local server")
set(CPACK_PACKAGE_DESCRIPTION
  "The ODBC 3 driver for the Kestrion SQL server (for the unixODBC Driver Manager),
the bulk-copy library, the TCP and local-pipe transport drivers, the utilities
netping, cpinstall and envshow, and kestriond, a local Kestrion server on
SQLite with a systemd service. Everything lives below /opt/varnel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/varnel)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

# One package of every component: the base directory and the system files.
set(CPACK_COMPONENTS_ALL Unspecified system)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs and libraries link (the C and C++ runtimes,
# OpenSSL, SQLite), with the lowest versions whose symbols they use (as
# dpkg-shlibdeps finds them; the package test checks that they still hold); the
# driver manager and the installer library, which the driver loads at run
# time; odbcinst, which the maintainer scripts run. GTK only serves the
# dialog program, so it is a recommendation.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libgcc-s1 (>= 7), libsqlite3-0 (>= 3.7.14), libssl3 (>= 3.0.0), libstdc++6 (>= 12), odbcinst, libodbcinst2, libodbc2, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgtk-3-0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm
  ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Files the administrator edits: an upgrade asks before replacing them.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles
  "/etc/default/kestriond\n/opt/varnel/ini/sql.ini\n/opt/varnel/ini/vnet.cfg\n")

include(CPack)
