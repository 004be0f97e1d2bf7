# Cross build for 64-bit Windows with Debian's MinGW-w64, posix thread model
# (the win32 one has no std::thread or std::mutex with GCC 12). Everything is
# linked statically, so the program ships without runtime DLLs.
#
# VD_WINDEPS names the folder scripts/windows-deps.sh filled (libsodium,
# libzip and curl built for Windows; nlohmann-json in an include folder of its
# own). Nothing of the build machine's /usr/include or pkg-config files is
# seen by this build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VD_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VD_MINGW}-windres)

set(VD_WINDEPS "$ENV{VD_WINDEPS}" CACHE PATH "Windows dependency folder made by scripts/windows-deps.sh")
if(NOT VD_WINDEPS)
  message(FATAL_ERROR "VD_WINDEPS is not set: run scripts/windows-deps.sh and pass the folder it prints")
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VD_WINDEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VD_MINGW} ${VD_WINDEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the dependency folder's files, and with --static so
# the system libraries a static curl or libzip needs come along.
set(ENV{PKG_CONFIG_LIBDIR} ${VD_WINDEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
