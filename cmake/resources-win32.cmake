# What Windows reads from torvax.exe itself: its manifest (long names,
# the systems it is made for) and its version resource (product, version
# and licence holder), linked in by mingw-w64's windres.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/licence.cmake)
# The holder without the year in front of it.
string(REGEX REPLACE "^[0-9, -]+ " "" torvax_company "${torvax_holder}")
set(TORVAX_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," TORVAX_VERSION_COMMAS ${TORVAX_VERSION4})
set(TORVAX_MANIFEST ${PROJECT_BINARY_DIR}/torvax.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/torvax.manifest.in ${TORVAX_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/torvax.rc.in
               ${PROJECT_BINARY_DIR}/torvax.rc @ONLY)
target_sources(torvax PRIVATE ${PROJECT_BINARY_DIR}/torvax.rc)
# windres reads the manifest as the .rc names it; a change to it alone
# must build the resource again.
set_source_files_properties(${PROJECT_BINARY_DIR}/torvax.rc PROPERTIES
                            OBJECT_DEPENDS ${TORVAX_MANIFEST})
