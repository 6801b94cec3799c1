# The Debian package: `cpack -G DEB` in a build folder packs the installed layout under /usr, with
# the dependencies that dpkg-shlibdeps finds for the executables (Qt 6 widgets, libusb, the C++
# runtime) and maintainer scripts that make udev reload its rules.
set(QIRVO_PACKAGE_CONTACT "QirvoTool maintainers <qirvotool@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qirvotool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR QirvoTool)
set(CPACK_PACKAGE_CONTACT ${QIRVO_PACKAGE_CONTACT})
set(CPACK_PACKAGE_HOMEPAGE_URL ${QIRVO_HOMEPAGE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service utility for Velora media players")
set(CPACK_PACKAGE_DESCRIPTION
"QirvoTool services portable media players built on the Velora system-on-chip
family over USB: it upgrades their firmware, generates firmware images from
their components, reads, erases and dumps their flash, replaces UI images and
edits the default system parameters inside firmware images.

The package holds the desktop program (qirvotool), the command-line tool
(qirvotool-cli) with its man page and shell completions, the data files both
use, and a udev rule that lets the user at the seat open the players.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(QIRVO_BUILD_GUI)
  # Qt loads its platform plugin at run time, so dpkg-shlibdeps cannot see it.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
