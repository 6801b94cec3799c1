# cmake -DSOURCE=file -DDESTINATION=file -P copy_if_absent.cmake
# Copies SOURCE to DESTINATION unless DESTINATION exists (or SOURCE does not).
if(EXISTS "${SOURCE}" AND NOT EXISTS "${DESTINATION}")
  get_filename_component(_folder "${DESTINATION}" DIRECTORY)
  file(MAKE_DIRECTORY "${_folder}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}")
endif()
