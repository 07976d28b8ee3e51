# Cross-compiles for Windows with Debian's MinGW-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The tests and the desktop program are left to the caller (-DMORVANE_BUILD_TESTS=ON with a
# GoogleTest built for this toolchain on CMAKE_PREFIX_PATH; -DMORVANE_BUILD_GUI=ON with a Qt 6
# for MinGW); scripts/windows does both. Without them only the core, mrvn and impbig.exe are
# built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Libraries built for the target outside the system root (GoogleTest, libdeflate, libspng, Qt)
# are named by CMAKE_PREFIX_PATH; they count as target roots too.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Header-only CLI11 comes from the build machine.
if(NOT DEFINED MORVANE_BUILD_GUI)
  set(MORVANE_BUILD_GUI OFF CACHE BOOL "Build the Qt desktop program")
endif()
if(NOT DEFINED MORVANE_BUILD_TESTS)
  set(MORVANE_BUILD_TESTS OFF CACHE BOOL "Build the tests")
endif()
if(NOT DEFINED MORVANE_BUILD_BENCH)
  set(MORVANE_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
endif()
# Programs that stand alone: the C and C++ runtimes linked in. A build against shared Qt
# libraries turns this off (-DMORVANE_STATIC_RUNTIME=OFF) so that the program and Qt share
# one C++ runtime DLL.
if(NOT DEFINED MORVANE_STATIC_RUNTIME OR MORVANE_STATIC_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
