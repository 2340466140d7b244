# Installing the manual page, the licence and the change log, and the
# Debian package made by `cpack -G DEB`. The binary's own install rule
# stands beside its target.
#
# CPack runs this file once more, after it has installed everything into
# its staging tree: Debian keeps manual pages and change logs compressed,
# with nothing in them that changes from one build to the next, while
# `cmake --install` gives them as written.
if(CPACK_TEMPORARY_DIRECTORY)
  file(GLOB_RECURSE torvax_pages ${CPACK_TEMPORARY_DIRECTORY}/*.1)
  list(FILTER torvax_pages INCLUDE REGEX "/man/man1/[^/]+\\.1$")
  file(GLOB_RECURSE torvax_logs ${CPACK_TEMPORARY_DIRECTORY}/changelog)
  list(FILTER torvax_logs INCLUDE REGEX "/doc/torvax/changelog$")
  foreach(doc IN LISTS torvax_pages torvax_logs)
    execute_process(COMMAND gzip -9nf ${doc} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not compress ${doc}")
    endif()
  endforeach()
  # The staging folders come with the umask of whoever builds; in the
  # package every folder is 0755 and every file readable by all.
  execute_process(COMMAND chmod -R u+rwX,go=rX ${CPACK_TEMPORARY_DIRECTORY}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the modes in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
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
# Completion of its forms, files and a library's macro files in bash.
install(FILES ${PROJECT_SOURCE_DIR}/doc/torvax.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME torvax)

# The change log, in Debian's format, which a package of its own making
# (one whose version has no Debian revision) carries as it is. Its newest
# entry must be this release.
set(TORVAX_CHANGELOG ${PROJECT_SOURCE_DIR}/doc/changelog)
file(STRINGS ${TORVAX_CHANGELOG} torvax_changelog_top LIMIT_COUNT 1)
if(NOT torvax_changelog_top MATCHES "^torvax \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR
    "doc/changelog does not start with torvax ${PROJECT_VERSION}: "
    "${torvax_changelog_top}")
endif()
install(FILES ${TORVAX_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME torvax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "torvax maintainers <maintainers@users.noreply.c-seed-a4113777.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "merge Quorvin macro files into macro libraries and split them again")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "torvax merges up to ten macro files of the Quorvin text editor into one\n"
    "macro library, and splits a library back into its macro files. It\n"
    "lists and checks libraries, replaces and adds macro files in a library,\n"
    "and deletes them from it. It carries every header and every byte of\n"
    "code unchanged, puts a library in place in one step, and never\n"
    "overwrites a file when splitting.")
set(CPACK_STRIP_FILES ON)

# The copyright file, in Debian's machine-readable format, is made from
# LICENSE, so that the licence is written down once: its holder from the
# first line, its terms from the rest, each line indented and each empty
# line a lone dot.
include(${CMAKE_CURRENT_LIST_DIR}/licence.cmake)
string(REPLACE "\n\n" "\n.\n" torvax_terms "${torvax_terms}")
string(REPLACE "\n" "\n " torvax_terms " ${torvax_terms}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in
               ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})

include(CPack)
