# Cross-compiles the 32-bit Windows program with mingw-w64 (Debian: g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FRESHSIG_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${FRESHSIG_MINGW}-gcc)
set(CMAKE_CXX_COMPILER ${FRESHSIG_MINGW}-g++)
set(CMAKE_RC_COMPILER ${FRESHSIG_MINGW}-windres)

# Every Windows that runs 32-bit programs today has SSE2 (Windows 8 and later require it): the
# line count is vectorised with it, as on Linux.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH /usr/${FRESHSIG_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
