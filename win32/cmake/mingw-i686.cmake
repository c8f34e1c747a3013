# Cross-compiling the module for 32-bit Windows with mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# SSE2 arithmetic, as on x86-64: the x87 unit rounds differently and the
# frames must match the other builds bit for bit.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(TVL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TVL_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TVL_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${TVL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TVL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
