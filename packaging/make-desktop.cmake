# Writes the desktop entry (or the thumbnailer entry) from its template, with the MimeType list that
# the build's tool prints from the format table:
#   cmake -DTOOL=<trelvi-gui-mime-types> -DIN=<.desktop.in> -DOUT=<.desktop>
#         -DTRELVI_APP_ID=<id> -P make-desktop.cmake
execute_process(COMMAND ${TOOL}
  OUTPUT_VARIABLE TRELVI_MIME_TYPES
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR TRELVI_MIME_TYPES STREQUAL "")
  message(FATAL_ERROR "${TOOL} gave no MIME types (${status})")
endif()
configure_file(${IN} ${OUT} @ONLY)
