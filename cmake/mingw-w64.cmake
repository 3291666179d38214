# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix flavour, whose libstdc++
# has std::thread and std::jthread), against the static libraries scripts/windows-deps.sh keeps
# in its cache, and runs the programs it builds (CTest's test programs too) under Wine:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DOMBRIK_WINDOWS_DEPS_DIR="$(bash scripts/windows-deps.sh)"
#
# The programs link everything statically (libgcc, libstdc++, winpthread, zlib and the cached
# libraries), so they import only Windows' own DLLs. Wine uses $WINEPREFIX as usual.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OMBRIK_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${OMBRIK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRIK_MINGW_HOST}-g++-posix)
find_program(CMAKE_RC_COMPILER ${OMBRIK_MINGW_HOST}-windres)
find_program(CMAKE_AR ${OMBRIK_MINGW_HOST}-ar)
find_program(CMAKE_RANLIB ${OMBRIK_MINGW_HOST}-ranlib)

# The cache folder comes as a CMake variable or from the environment; try_compile projects get it
# passed on.
if(NOT OMBRIK_WINDOWS_DEPS_DIR AND DEFINED ENV{OMBRIK_WINDOWS_DEPS_DIR})
  set(OMBRIK_WINDOWS_DEPS_DIR "$ENV{OMBRIK_WINDOWS_DEPS_DIR}")
endif()
if(NOT OMBRIK_WINDOWS_DEPS_DIR)
  message(FATAL_ERROR "mingw-w64.cmake: set OMBRIK_WINDOWS_DEPS_DIR to the folder scripts/windows-deps.sh prints")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIK_WINDOWS_DEPS_DIR)

# Libraries, headers and packages only from the cache (which holds static libraries only, zlib
# included); programs from this machine.
set(CMAKE_FIND_ROOT_PATH "${OMBRIK_WINDOWS_DEPS_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cache's .pc files, which list what each static library links.
set(ENV{PKG_CONFIG_LIBDIR} "${OMBRIK_WINDOWS_DEPS_DIR}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

find_program(OMBRIK_WINE wine)
if(OMBRIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBRIK_WINE}")
endif()
