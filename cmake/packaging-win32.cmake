# The zip for Windows made by `cpack -G ZIP`: torvax.exe, the licence,
# the README and the manual page as plain text, in one folder named for
# the release.
set(TORVAX_MANPAGE ${PROJECT_SOURCE_DIR}/doc/torvax.1)

# Windows has no man; the page goes in rendered, as text with CR LF line
# ends and without the overstriking a terminal would show as bold.
find_program(TORVAX_GROFF groff REQUIRED)
set(TORVAX_MANTEXT ${PROJECT_BINARY_DIR}/torvax.txt)
add_custom_command(
  OUTPUT ${TORVAX_MANTEXT}
  COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1 MANWIDTH=80
          ${TORVAX_GROFF} -man -Tascii -P-cbou -ww ${TORVAX_MANPAGE}
          > ${TORVAX_MANTEXT}.lf
  COMMAND sed "s/$/\\r/" ${TORVAX_MANTEXT}.lf > ${TORVAX_MANTEXT}
  DEPENDS ${TORVAX_MANPAGE}
  VERBATIM)
add_custom_target(torvax_mantext ALL DEPENDS ${TORVAX_MANTEXT})

install(FILES ${TORVAX_MANTEXT} ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME torvax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME torvax-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
