# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-i686,
# mingw-w64-i686-dev, binutils-mingw-w64-i686):
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# The compiler of the win32 thread model is preferred: its runtime needs no libwinpthread-1.dll,
# and the library owns no threads. The posix one also works, as the DLL links its runtime
# statically (cmake/Windows.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_TRIPLET i686-w64-mingw32)

find_program(MINGW_C_COMPILER NAMES ${MINGW_TRIPLET}-gcc-win32 ${MINGW_TRIPLET}-gcc-posix
             ${MINGW_TRIPLET}-gcc REQUIRED)
find_program(MINGW_CXX_COMPILER NAMES ${MINGW_TRIPLET}-g++-win32 ${MINGW_TRIPLET}-g++-posix
             ${MINGW_TRIPLET}-g++ REQUIRED)
find_program(MINGW_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)

set(CMAKE_C_COMPILER ${MINGW_C_COMPILER})
set(CMAKE_CXX_COMPILER ${MINGW_CXX_COMPILER})
if(MINGW_RC_COMPILER)
  set(CMAKE_RC_COMPILER ${MINGW_RC_COMPILER})
endif()

# Headers and libraries come from the cross environment only; programs (objdump, wine) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
