# Installation, the Debian package and the tests that check both.
#
#   cmake --install <build> --prefix <dir>
#       <dir>/bin/tarnwick
#       <dir>/share/tarnwick/English.lng      (found by the program from its own folder: ../share/tarnwick)
#       <dir>/share/man/man1/tarnwick.1
#   cpack -G DEB --config <build>/CPackConfig.cmake
#       tarnwick_<version>-<release>_<arch>.deb, installed under /usr; its Depends come from
#       dpkg-shlibdeps, i.e. from the libraries the binary actually links.
#
# The layout is fixed (not GNUInstallDirs) because the program derives its data folder from
# the folder of its executable.

install(TARGETS tarnwick RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/data/English.lng DESTINATION share/tarnwick)
install(FILES ${CMAKE_SOURCE_DIR}/docs/tarnwick.1 DESTINATION share/man/man1)

set(TARNWICK_PACKAGE_MAINTAINER "Tarnwick developers <tarnwick@users.noreply.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARNWICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line image file converter")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick converts one image file per run. It recognises the input
format from the file's content, optionally rotates or mirrors the image,
crops, stretches or fits it to a size, and writes it in the format that
the output name's extension names. Every step prints one line, and the
exit code tells how the run ended. It reads BMP, JPEG, PNG, GIF, TIFF,
ICO/CUR, PCX/DCX, Targa, JPEG 2000, PNM/WBMP, PSD and DICOM files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian's own parts of a package: the compressed man page, the copyright file and the
# changelog, added to the staged files before they are packed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianExtras.cmake)
set(CPACK_TARNWICK_SOURCE_DIR ${CMAKE_SOURCE_DIR})
include(CPack)

if(TARNWICK_TESTS)
  find_program(TW_BASH bash)
  add_test(NAME install_prefix
           COMMAND ${TW_BASH} ${CMAKE_SOURCE_DIR}/tests/install_test.sh
                   ${CMAKE_BINARY_DIR} $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR})
  add_test(NAME debian_package
           COMMAND ${TW_BASH} ${CMAKE_SOURCE_DIR}/tests/deb_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  add_test(NAME batch_parallel
           COMMAND ${TW_BASH} ${CMAKE_SOURCE_DIR}/tests/batch_test.sh
                   $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_prefix debian_package batch_parallel PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 900
                       ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND}")
  # Both write into the build folder's install staging; they must not overlap.
  set_tests_properties(install_prefix debian_package PROPERTIES RESOURCE_LOCK tarnwick_install)
endif()
