# Installing the manual page, and the Debian package made by `cpack -G DEB`.
# The binary's own install rule stands beside its target.
#
# CPack runs this file once more, after it has installed everything into
# its staging tree: Debian keeps manual pages compressed, while
# `cmake --install` gives the page as written.
if(CPACK_TEMPORARY_DIRECTORY)
  file(GLOB_RECURSE torvax_pages ${CPACK_TEMPORARY_DIRECTORY}/*.1)
  list(FILTER torvax_pages INCLUDE REGEX "/man/man1/[^/]+\\.1$")
  foreach(page IN LISTS torvax_pages)
    execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not compress ${page}")
    endif()
  endforeach()
  return()
endif()

set(TORVAX_MANPAGE ${PROJECT_SOURCE_DIR}/doc/torvax.1)

# The page names the version it describes; a release must not ship a page
# that speaks of another one.
file(STRINGS ${TORVAX_MANPAGE} torvax_manpage_title REGEX "^\\.TH ")
if(NOT torvax_manpage_title MATCHES "\"torvax ${PROJECT_VERSION}\"")
  message(FATAL_ERROR
    "doc/torvax.1 does not describe torvax ${PROJECT_VERSION}: "
    "${torvax_manpage_title}")
endif()

install(FILES ${TORVAX_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME torvax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "torvax maintainers <maintainers@users.noreply.c-seed-a4113777.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "merge Quorvin macro files into macro libraries and split them again")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "torvax merges up to ten macro files of the Quorvin text editor into one\n"
    "macro library, and splits a library back into its macro files. It\n"
    "carries every header and every byte of code unchanged, puts a library\n"
    "in place in one step, and never overwrites a file when splitting.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})

include(CPack)
