# The Windows build (cmake/toolchain-mingw32.cmake): the layers ported so
# far, each from its system-neutral sources and its win32/ folder. Modules
# go to bin/, where the system's loader finds them beside the programs.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_SHARED_LIBRARY_PREFIX "")
# Windows 7 is the oldest system the calls used here need.
# The C run-time gives localtime_r and gmtime_r under their POSIX names.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE
                        _POSIX_THREAD_SAFE_FUNCTIONS)

# Test programs run under wine, in a prefix of this build's own and with no
# display, so ctest works on its own as well as from the scripts.
find_program(CVDBRX_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= ${CVDBRX_WINE})

# The one POSIX name outside the platform layer the C run-time lacks.
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/src/platform/os/win32/posix_names.h")

add_subdirectory(src/platform)
add_subdirectory(src/engine)
# The library's layers build from their shared lists; only the module that
# carries the exports is made differently.
enable_language(RC)
add_subdirectory(src/res/win32 ${CMAKE_BINARY_DIR}/src/res)
foreach(_dir settings database journal ui reporting tasks)
  add_subdirectory(src/${_dir} ${CMAKE_BINARY_DIR}/src/${_dir})
endforeach()
add_subdirectory(src/host/win32 ${CMAKE_BINARY_DIR}/src/host)
add_subdirectory(src/tools/win32 ${CMAKE_BINARY_DIR}/src/tools)
add_subdirectory(src/transport/win32 ${CMAKE_BINARY_DIR}/src/transport)

if(CVDBRX_TESTS)
  enable_testing()
  # GoogleTest from the sources Debian's googletest package installs, built
  # with the cross compiler.
  set(CVDBRX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${CVDBRX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  include(tests/windows.cmake)
endif()
