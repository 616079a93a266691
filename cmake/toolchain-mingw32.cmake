# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread
# model, so std::thread and std::mutex are there). Programs built with it
# run under wine through ctest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_OBJDUMP ${_triple}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C run-time is the system's (msvcrt.dll); the compiler's run-time
# (libgcc with its unwinder, libstdc++, winpthread) is linked into each
# module, so that a module needs nothing beside it and no other program's
# copy of a run-time DLL already in the process stands in for its own. Each
# module then unwinds only its own frames: no exception crosses a module
# (the exports catch at their edge, and the platform layer and the engine
# are linked into the task library).
set(_flags "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_flags}")
# Modules export their own names, never those of the run-time in them.
set(_export "-Wl,--exclude-libs,libstdc++.a:libsupc++.a:libmingwex.a")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_flags} ${_export}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_flags} ${_export}")
