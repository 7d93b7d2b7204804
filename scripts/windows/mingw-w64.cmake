# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC, used both
# for the static Qt that scripts/windows.sh builds and for the editor itself:
#   cmake -DCMAKE_TOOLCHAIN_FILE=scripts/windows/mingw-w64.cmake \
#         -DCAMEDIT_WINDOWS_QT=<Qt prefix> ...
# (or CAMEDIT_WINDOWS_QT in the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model, named in full: with GCC 12 only it has the
# std::thread and std::mutex that the editor uses, and the unsuffixed
# x86_64-w64-mingw32-g++ is whichever model update-alternatives chose
# (the win32 one, too, once its package is installed).
set(_camedit_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_camedit_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_camedit_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_camedit_mingw}-windres)

# try_compile projects read this file again without the cache: pass the Qt
# prefix on to them.
if(NOT CAMEDIT_WINDOWS_QT AND DEFINED ENV{CAMEDIT_WINDOWS_QT})
  set(CAMEDIT_WINDOWS_QT "$ENV{CAMEDIT_WINDOWS_QT}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CAMEDIT_WINDOWS_QT)

# Libraries, headers and CMake packages come from the mingw-w64 runtime and
# the cross-built Qt only, never from the Linux system; programs (moc, uic,
# rcc, ninja) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${_camedit_mingw})
if(CAMEDIT_WINDOWS_QT)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${CAMEDIT_WINDOWS_QT}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry the GCC and winpthreads runtimes inside, so that they need
# no libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# ctest runs each test program under Wine, in one Wine prefix per build
# folder (see wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run;--prefix;${CMAKE_BINARY_DIR}/wine")
