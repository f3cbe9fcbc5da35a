# Run by CPack (External generator) on the staged installation: makes the
# installer with makensis and the script in windows/.
find_program(MAKENSIS makensis REQUIRED)
set(out "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.exe")
set(icon)
if(CPACK_CRVN_ICON AND EXISTS "${CPACK_CRVN_ICON}")
  set(icon "-DICON=${CPACK_CRVN_ICON}")
endif()
execute_process(
  COMMAND ${MAKENSIS} -V2 -NOCD
          "-DSTAGE=${CPACK_TEMPORARY_DIRECTORY}"
          "-DOUTFILE=${out}"
          "-DVERSION=${CPACK_PACKAGE_VERSION}"
          ${icon}
          "${CPACK_CRVN_NSI}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makensis failed (${status})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${out}")
