# Cross-compiling torvax.exe for 64-bit Windows with Debian's mingw-w64,
# in its posix threading variant: std::thread in the tests needs it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TORVAX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVAX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVAX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVAX_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVAX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: without -static it needs
# libwinpthread-1.dll and the compiler's runtime beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Programs built here run under wine on this machine: its 64-bit loader
# itself, since Debian's `wine` script speaks up on standard error when
# the 32-bit half is missing. CMakeLists.txt runs them through wine-run.
find_program(TORVAX_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TORVAX_WINE NAMES wine64 wine)
