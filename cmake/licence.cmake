# LICENSE, read once for every package that carries it: its holder from
# the first line, and its terms from the rest.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE torvax_license)
if(NOT torvax_license MATCHES "^Copyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE does not start with its Copyright line")
endif()
set(torvax_holder ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" torvax_terms)
