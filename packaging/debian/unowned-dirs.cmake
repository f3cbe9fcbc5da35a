# Run by CPack on the finished Debian package: takes the entries of /opt and
# /etc/opt out of its data archive, so that dpkg does not count the package
# among their owners (removing it would then try to remove them, and warn
# when other products' files are there). The preinst makes them when missing.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${deb}.parts")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
  file(GLOB data RELATIVE "${work}" "${work}/data.tar.*")
  file(GLOB control RELATIVE "${work}" "${work}/control.tar.*")
  if(NOT status EQUAL 0 OR NOT data STREQUAL "data.tar.gz" OR control STREQUAL "")
    message(FATAL_ERROR "unexpected package layout in ${deb}: ${data} ${control}")
  endif()
  execute_process(COMMAND gzip -d data.tar.gz WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  # Unpacked and packed again in the same order, less the two folders' own
  # entries; owners, modes and times as they were.
  file(MAKE_DIRECTORY "${work}/root")
  execute_process(COMMAND tar -xpf ../data.tar --numeric-owner
                  WORKING_DIRECTORY "${work}/root" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND tar -tf data.tar OUTPUT_VARIABLE members
                  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" members "${members}")
  list(REMOVE_ITEM members "./opt/" "./etc/opt/" "")
  list(JOIN members "\n" members)
  file(WRITE "${work}/members" "${members}\n")
  file(REMOVE "${work}/data.tar")
  execute_process(COMMAND tar -cf ../data.tar --no-recursion --numeric-owner --owner=0
                          --group=0 --format=gnu -T ../members
                  WORKING_DIRECTORY "${work}/root" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND gzip -9n data.tar WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${deb}")
  # debian-binary must come first, then control, then data.
  execute_process(COMMAND ar rcD "${deb}" debian-binary ${control} data.tar.gz
                  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
