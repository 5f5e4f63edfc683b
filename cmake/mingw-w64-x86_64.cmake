# Cross build for 64-bit Windows with MinGW-w64 (the posix-thread flavour, which gives std::thread):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Produces TarvoEngine.dll with its import library and the test programs as .exe files; with Wine on the
# path, ctest runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVO_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TARVO_MINGW_TRIPLE}-gcc-posix ${TARVO_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARVO_MINGW_TRIPLE}-g++-posix ${TARVO_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARVO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows x64 stack is only 16-byte aligned and GCC does not realign it for 32- and 64-byte vectors,
# so aligned moves of spilled AVX registers could fault; the assembler turns them into unaligned ones.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# The C++ and thread run-times are linked in, so the DLL needs nothing beyond what Windows ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# No GoogleTest is packaged for this target: the tests build it from the packaged sources.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(TARVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with the tests")
endif()
