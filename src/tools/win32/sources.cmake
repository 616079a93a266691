# The host program's Windows-only sources: the system's library loader, the
# link that hands the library the program's state, its process set-up, its
# command line in UTF-16 and its binary standard streams. Shared by the
# program and the test builds made from its objects.
set(CVDBRX_HOST_WIN32_SOURCES task_library_win32.cpp host_link_win32.cpp process_setup_win32.cpp
    program_arguments_win32.cpp schedule_system_win32.cpp standard_streams_win32.cpp)
list(TRANSFORM CVDBRX_HOST_WIN32_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/tools/win32/)
