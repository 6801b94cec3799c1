# The Debian packages: `cpack -G DEB` in a build folder makes one package per install component,
# with the dependencies that dpkg-shlibdeps finds for the executables, and a debug-symbols
# package beside each:
#   qirvotool-cli  component cli: the command-line tool, the data files, the udev rule (with
#                  maintainer scripts that make udev reload its rules), the man page, the shell
#                  completions, README and the sample components. No Qt.
#   qirvotool      component gui: the desktop program, its desktop entry, metainfo, icon and man
#                  page; it depends on qirvotool-cli of the same version.
#   *-dbgsym       the debug information of the programs, under /usr/lib/debug/.build-id/.
# Every package carries the copyright file (cmake/debian/copyright) and the Debian changelog.

# A build made here is a local build unless it is told who packages it: the default contact says
# so, and its address (in the reserved domain .invalid) reaches no one.
set(QIRVO_PACKAGE_CONTACT "QirvoTool local build <local-build@qirvotool.invalid>" CACHE STRING
    "Maintainer of the Debian packages (\"Name <address>\"); the default marks a local build")
set(QIRVO_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages (version 0.1.0-<this>)")
set(QIRVO_DEBIAN_VERSION ${PROJECT_VERSION}-${QIRVO_DEBIAN_REVISION})

# ---- the files only the packages need -----------------------------------------------------------
# The changelog, dated with the release date of this version (gzip -9n: no name, no time stamp).
execute_process(COMMAND date -u -R -d "${QIRVO_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE QIRVO_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(_debian_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${_debian_dir}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9n -c ${_debian_dir}/changelog.Debian
                OUTPUT_FILE ${_debian_dir}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)

set(_packages cli qirvotool-cli)
if(QIRVO_BUILD_GUI)
  list(APPEND _packages gui qirvotool)
endif()
while(_packages)
  list(POP_FRONT _packages _component _package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${_debian_dir}/changelog.Debian.gz
          DESTINATION share/doc/${_package} COMPONENT ${_component})
  # Each override has its reason in the comment above it.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/${_package}.lintian-overrides
          DESTINATION share/lintian/overrides RENAME ${_package} COMPONENT ${_component})
endwhile()

# qirvo_install_program(TARGET COMPONENT): installs a program into bin/ for one component, without
# the compiler's identification (the .comment section), which Debian's strip takes out too. Its
# debug information stays until cpack moves it into the debug-symbols package.
function(qirvo_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT ${component})
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${target}>\"
                COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT ${component})
endfunction()

# ---- the packages --------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qirvotool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR QirvoTool)
set(CPACK_PACKAGE_CONTACT ${QIRVO_PACKAGE_CONTACT})
# Empty unless the build was given a home page: then the packages have no Homepage field.
set(CPACK_PACKAGE_HOMEPAGE_URL ${QIRVO_HOMEPAGE_URL})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripping is left to the debug-symbols packages, which take the debug information out first.
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(QIRVO_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QIRVO_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE qirvotool)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/mend_dbgsym.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_about
"QirvoTool services portable media players built on the Velora system-on-chip
family over USB: it upgrades their firmware, generates firmware images from
their components, reads, erases and dumps their flash, replaces UI images and
edits the default system parameters inside firmware images. A virtual player
lets everything be tried without hardware.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME qirvotool-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
"service utility for Velora media players (command-line tool)
${_about}

This package holds the command-line tool qirvotool-cli with its man page and
shell completions, the data files it shares with the desktop program, sample
firmware components to try it on, and a udev rule that lets the user at the
seat and the group plugdev open the players. It needs no graphical libraries.")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME qirvotool)
set(CPACK_DEBIAN_GUI_DESCRIPTION
"service utility for Velora media players (desktop program)
${_about}

This package holds the Qt desktop program qirvotool, with its five pages for
firmware upgrade, image generation, flash tools, UI image replacement and
system parameters.")
# The data files and the udev rule come with the command-line tool. Qt loads its platform plugin
# at run time, so dpkg-shlibdeps cannot see that one.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "qirvotool-cli (= ${QIRVO_DEBIAN_VERSION}), qt6-qpa-plugins")

include(CPack)
