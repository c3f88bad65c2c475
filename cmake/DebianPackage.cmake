# The Debian package of the program (install component "program"), made by
# CPack's DEB generator: `cmake --workflow --preset deb`, or scripts/package.
# The libraries and headers (component "development") stay out of it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervolin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TERVOLIN_PACKAGE_MAINTAINER}")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Tervolin;program;/")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# Stripped after staging, as Debian strips (cmake/DebianStrip.cmake).
set(CPACK_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianStrip.cmake")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tervolin_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The first line is the synopsis; CPack indents the rest as the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mails the WIG20 stock-index quote at a fixed interval
Tervolin downloads a brokerage's quote page over HTTP, cuts the WIG20
figures out of it, shows them in a small window and mails them through
an SMTP server with a user name and password, typically to an
e-mail-to-SMS gateway, every ten minutes or more.
.
It can also run one cycle without a window (tervolin --once), from cron
or a systemd timer. The HTTP and SMTP clients are its own.")
# The libraries come from dpkg-shlibdeps; the font, the browser opener and
# the trusted certificates (for STARTTLS) are loaded at run time, so they are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libsecret is loaded when a secret is first used, so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
