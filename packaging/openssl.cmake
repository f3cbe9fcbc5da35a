# The OpenSSL 3 libraries that the Windows installer ships beside the server
# (cross-built by scripts/build-openssl-mingw.sh into its cache). Without them
# the installer is made all the same and the server serves no TLS until the
# user puts libssl-3.dll and libcrypto-3.dll beside crvnwebserver.exe.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The cross-built libraries are 32-bit, like the shipped programs.
  return()
endif()
if(NOT CRVN_OPENSSL_DIR)
  if(DEFINED ENV{CRVN_CACHE})
    set(cache "$ENV{CRVN_CACHE}")
  else()
    set(cache "$ENV{HOME}/.cache/corvane")
  endif()
  file(GLOB builds LIST_DIRECTORIES true "${cache}/openssl-mingw-i686-*")
  list(FILTER builds EXCLUDE REGEX "\\.tmp$")
  if(builds)
    list(SORT builds COMPARE NATURAL ORDER DESCENDING)
    list(GET builds 0 newest)
    set(CRVN_OPENSSL_DIR ${newest} CACHE PATH "Folder with libssl-3.dll and libcrypto-3.dll to ship" FORCE)
  endif()
endif()
if(CRVN_OPENSSL_DIR AND EXISTS ${CRVN_OPENSSL_DIR}/libssl-3.dll AND EXISTS ${CRVN_OPENSSL_DIR}/libcrypto-3.dll)
  message(STATUS "Installer ships OpenSSL from ${CRVN_OPENSSL_DIR}")
  install(FILES ${CRVN_OPENSSL_DIR}/libssl-3.dll ${CRVN_OPENSSL_DIR}/libcrypto-3.dll DESTINATION .)
  install(FILES ${CRVN_OPENSSL_DIR}/LICENSE.txt DESTINATION . RENAME OpenSSL-LICENSE.txt)
else()
  message(STATUS "Installer without OpenSSL: run scripts/build-openssl-mingw.sh, then configure again")
endif()
