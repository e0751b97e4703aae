# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
#
# The compilers are the "posix" thread-model variants, so that std::thread and
# std::mutex exist for tests; the module itself starts no threads. Whatever of
# the run time a binary uses (libgcc, libstdc++, winpthread) is linked in
# statically, so the DLL imports only system DLLs (KERNEL32 and the C run
# time) and the test programs run with nothing beside them but the DLL.
# cmake/CompilerFlags.cmake adds the floating-point flags (SSE2, no x87,
# stack realignment) because the pointer size is 4.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WB_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${WB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WB_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${WB_MINGW_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${WB_MINGW_TRIPLE}-ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_OBJDUMP ${WB_MINGW_TRIPLE}-objdump CACHE FILEPATH "Object dumper")
set(CMAKE_STRIP ${WB_MINGW_TRIPLE}-strip CACHE FILEPATH "Symbol stripper")

# Libraries and headers come from the MinGW sysroot only; programs (the host's
# tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${WB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The run time statically: -static makes the linker pick the .a of libgcc,
# libstdc++ and winpthread for every executable, DLL and module.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
