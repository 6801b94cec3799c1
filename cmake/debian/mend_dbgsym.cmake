# Run by cpack once it has built the packages (CPACK_POST_BUILD_SCRIPTS). The debug-symbols
# packages (*.ddeb) of CMake 3.25's DEB generator have two faults, mended here:
#   - DEBIAN/md5sums names each file by its path in CPack's staging folder instead of its path in
#     the package: the sums are written anew;
#   - /usr/share/doc/<package>-dbgsym is missing: as in Debian's dbgsym packages, it becomes a
#     link to the documentation (copyright, changelog) of the package whose symbols it holds,
#     which the debug-symbols package depends on in exactly its version.
# The debug files also lose the execute bits that CPack leaves on them.
foreach(_package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package_file MATCHES "\\.ddeb$")
    continue()
  endif()
  set(_tree "${_package_file}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_package_file}" "${_tree}"
                  COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_tree}" "${_tree}/usr/*")
  list(SORT _files)
  set(_sums "")
  foreach(_file IN LISTS _files)
    # Debug files are data, not programs (0644, as Debian's are).
    file(CHMOD "${_tree}/${_file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${_tree}/${_file}" _sum)
    string(APPEND _sums "${_sum}  ${_file}\n")
  endforeach()
  file(WRITE "${_tree}/DEBIAN/md5sums" "${_sums}")

  file(STRINGS "${_tree}/DEBIAN/control" _package REGEX "^Package: ")
  string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" _owner "${_package}")
  file(MAKE_DIRECTORY "${_tree}/usr/share/doc")
  file(CREATE_LINK "${_owner}" "${_tree}/usr/share/doc/${_owner}-dbgsym" SYMBOLIC)

  execute_process(COMMAND dpkg-deb --root-owner-group --build "${_tree}" "${_package_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
