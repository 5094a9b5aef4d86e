# Run by CPack after it has staged the installed files and before it packs them:
# adds what Debian expects of a binary package beyond the installed files.
#   usr/share/man/man1/tarnwick.1       -> tarnwick.1.gz (gzip -9n)
#   usr/share/doc/tarnwick/copyright
#   usr/share/doc/tarnwick/changelog.Debian.gz
# CPack hands over its variables, CPACK_TEMPORARY_INSTALL_DIRECTORY (the staging folder)
# and CPACK_TARNWICK_SOURCE_DIR among them.

find_program(TW_GZIP gzip REQUIRED)

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}/bin/tarnwick")
  message(FATAL_ERROR "staged files not found under ${root}")
endif()

function(tw_gzip file)
  execute_process(COMMAND ${TW_GZIP} -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

tw_gzip("${root}/share/man/man1/tarnwick.1")

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_TARNWICK_SOURCE_DIR}/cmake/debian/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(WRITE "${doc}/changelog.Debian"
"${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium

  * Tarnwick ${CPACK_PACKAGE_VERSION}, built from its CMake project.

 -- ${CPACK_PACKAGE_CONTACT}  ${when}
")
tw_gzip("${doc}/changelog.Debian")
