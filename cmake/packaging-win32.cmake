# The zip for Windows made by `cpack -G ZIP`: torvax.exe, a README for
# Windows users (README.txt), the licence (LICENSE.txt), the notice of
# the parts of mingw-w64 (its C runtime and winpthreads) that the static
# torvax.exe holds (LICENSE-mingw-w64.txt), the change log (changelog.txt) and the
# manual page as plain text (torvax.txt), in one folder named for the
# release. The text files have CR LF line ends, as Notepad of old wants
# them; the developer's README.md stays in the source tree.
set(TORVAX_MANPAGE ${PROJECT_SOURCE_DIR}/doc/torvax.1)

# Windows has no man; the page goes in rendered, as text without the
# overstriking a terminal would show as bold, and in its Windows wording
# (-rW1): drives, cmd and PowerShell, DACLs and attributes.
find_program(TORVAX_GROFF groff REQUIRED)
set(TORVAX_MANTEXT ${PROJECT_BINARY_DIR}/torvax.txt)
set(TORVAX_README ${PROJECT_BINARY_DIR}/README.txt)
set(TORVAX_LICENCE ${PROJECT_BINARY_DIR}/LICENSE.txt)
set(TORVAX_THREADS_LICENCE ${PROJECT_BINARY_DIR}/LICENSE-mingw-w64.txt)
set(TORVAX_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.txt)
add_custom_command(
  OUTPUT ${TORVAX_MANTEXT}
  COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1 MANWIDTH=80
          ${TORVAX_GROFF} -man -Tascii -P-cbou -ww -rW1 ${TORVAX_MANPAGE}
          > ${TORVAX_MANTEXT}.lf
  COMMAND sed "s/$/\\r/" ${TORVAX_MANTEXT}.lf > ${TORVAX_MANTEXT}
  DEPENDS ${TORVAX_MANPAGE}
  VERBATIM)
# The other texts as they are, each line ended by CR LF.
foreach(text IN ITEMS "doc/README-windows.txt:${TORVAX_README}"
                      "LICENSE:${TORVAX_LICENCE}"
                      "doc/mingw-w64-licence.txt:${TORVAX_THREADS_LICENCE}"
                      "doc/changelog:${TORVAX_CHANGELOG}")
  string(REPLACE ":" ";" text "${text}")
  list(GET text 0 from)
  list(GET text 1 to)
  add_custom_command(
    OUTPUT ${to}
    COMMAND sed "s/\\r$//; s/$/\\r/" ${PROJECT_SOURCE_DIR}/${from} > ${to}
    DEPENDS ${PROJECT_SOURCE_DIR}/${from}
    VERBATIM)
endforeach()
set(TORVAX_TEXTS ${TORVAX_MANTEXT} ${TORVAX_README} ${TORVAX_LICENCE}
                 ${TORVAX_THREADS_LICENCE} ${TORVAX_CHANGELOG})
add_custom_target(torvax_texts ALL DEPENDS ${TORVAX_TEXTS})

install(FILES ${TORVAX_TEXTS} DESTINATION .)

set(CPACK_PACKAGE_NAME torvax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME torvax-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
