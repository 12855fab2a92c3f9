# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model, which std::thread
# and std::mutex need). KESTROVA_WINDOWS_PREFIX names the folder that holds the cross-built Qt,
# libcurl, GoogleTest and the JSON headers (scripts/windows/toolchain.sh prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KESTROVA_WINDOWS_PREFIX AND DEFINED ENV{KESTROVA_WINDOWS_PREFIX})
    set(KESTROVA_WINDOWS_PREFIX "$ENV{KESTROVA_WINDOWS_PREFIX}")
endif()
# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTROVA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(KESTROVA_WINDOWS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${KESTROVA_WINDOWS_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${KESTROVA_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the .exe files through Wine.
if(EXISTS /usr/lib/wine/wine64)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
