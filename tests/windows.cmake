# The tests of the Windows build (included from cmake/windows.cmake): the
# shared tests that apply to Windows and the tests beside each Windows
# implementation, run under wine by ctest.
set(CVDBRX_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures CACHE PATH "Reference xBase files")
set(_tests ${CMAKE_SOURCE_DIR}/tests)
# GCC 12's false -Wrestrict in std::string (CMakeLists.txt says which).
add_compile_options(${CVDBRX_TESTS_NO_RESTRICT})

# The fault Env, as in the Linux build. The power-cut Env is left out: it
# models the page cache of POSIX calls, and only the fork-based kill sweeps
# use it.
add_library(cvtest_faults STATIC ${_tests}/support/fault_env.cpp)
target_link_libraries(cvtest_faults PUBLIC cvplatform)
target_include_directories(cvtest_faults PUBLIC ${_tests}/support)
target_compile_options(cvtest_faults PUBLIC "SHELL:-include ${_tests}/support/win32/posix_compat.h")

add_library(cvtest_support STATIC ${_tests}/support/test_support.cpp ${_tests}/support/win32/child_process.cpp)
target_link_libraries(cvtest_support PUBLIC cvtest_faults cvplatform GTest::gtest)
target_include_directories(cvtest_support PUBLIC ${_tests}/support)
add_library(cvtest_main STATIC ${_tests}/support/test_main.cpp)
target_link_libraries(cvtest_main PUBLIC cvtest_support GTest::gtest)
# A Windows program the test scripts start from Linux runs through
# cvtest-own-temp, for a temporary directory of its own (own_temp.cpp).
add_executable(cvtest_own_temp ${_tests}/support/win32/own_temp.cpp)
# The test programs' own sources compile as on Linux (CMakeLists.txt).
foreach(_t cvtest_faults cvtest_support cvtest_main cvtest_own_temp)
  target_compile_options(${_t} PRIVATE ${CVDBRX_TEST_COMPILE_OPTIONS})
endforeach()
set_target_properties(cvtest_own_temp PROPERTIES OUTPUT_NAME cvtest-own-temp)

# cvdbrx_win32_test(name SOURCES... LIBS ...)
function(cvdbrx_win32_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;EXCLUDE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${CVDBRX_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} cvtest_support GTest::gtest cvtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CVDBRX_BUILD_DIR="${CMAKE_BINARY_DIR}"
    CVDBRX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CVDBRX_FIXTURES_DIR="${CVDBRX_FIXTURES}")
  set(_filter "")
  if(T_EXCLUDE)
    list(JOIN T_EXCLUDE ":" _filter)
    set(_filter "-${_filter}")
  endif()
  # Listing the tests runs the program under wine, once, before testing.
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_FILTER "${_filter}" PROPERTIES TIMEOUT 300)
  # The slowest first (tests/slow_tests.cmake): read after the tests are listed.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_tests}/slow_tests.cmake)
endfunction()

file(GLOB _platform_win32 CONFIGURE_DEPENDS ${_tests}/platform/win32/*.cpp)
cvdbrx_win32_test(test_platform
  SOURCES ${_platform_win32}
          ${_tests}/platform/bstr_test.cpp
          ${_tests}/platform/file_test.cpp
          ${_tests}/platform/text_file_test.cpp
          ${_tests}/platform/profile_test.cpp
  LIBS cvplatform user32 advapi32
  # Two shared tests state the posix layer's stand-ins, not Windows:
  # a plain read of a file held by an exclusive open succeeds there (here
  # the system refuses it; Win32Env.ExclusiveOpenSharesNothing checks the
  # held file instead), and bare settings-file names follow a variable
  # there (here the Windows directory; Win32Profile.BareNames...).
  EXCLUDE BinaryFile.ExclusiveOpensExcludeEachOther
          ProfileTest.BareNamesLookInTheSystemSettingsDirectory
          Win32Desktop.*)
# The module tests load the transport as a module of the build's own.
add_dependencies(test_platform cvinetr)
# Windows makes no window without a display: the desktop test runs on a
# virtual X server, in a prefix of its own so that its wine desktop has one.
find_program(CVDBRX_XVFB_RUN xvfb-run REQUIRED)
add_test(NAME Win32Desktop.OtherProgramsWindowsJoinTheSearch
         COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-desktop WINEDEBUG=-all
                 WINEDLLOVERRIDES=mscoree,mshtml= ${CVDBRX_XVFB_RUN} -a -e /dev/stderr ${CVDBRX_WINE}
                 $<TARGET_FILE:test_platform> --gtest_filter=Win32Desktop.*)
set_tests_properties(Win32Desktop.OtherProgramsWindowsJoinTheSearch PROPERTIES TIMEOUT 300)

file(GLOB _engine CONFIGURE_DEPENDS ${_tests}/engine/*.cpp)
cvdbrx_win32_test(test_engine SOURCES ${_engine} LIBS cvengine cvplatform
  # A file's name stays until its last handle closes: the sorter removes a
  # run's name when it is done with the run instead (the posix layer drops it
  # at once).
  EXCLUDE EngineSorter.SpilledRunsHaveNoNameWhileInUse)

# The task library as the scheduler loads it, and its tables as objdump reads them.
cvdbrx_win32_test(test_host_win32 SOURCES ${_tests}/host/win32/exports_win32_test.cpp LIBS cvplatform oleaut32)
target_include_directories(test_host_win32 PRIVATE ${CMAKE_SOURCE_DIR}/src)
add_dependencies(test_host_win32 cvdbrx)
add_test(NAME WindowsModules.ExportsOrdinalsReturnsAndImports
         COMMAND bash ${_tests}/host/win32/check_modules.sh ${CMAKE_OBJDUMP} ${CMAKE_BINARY_DIR}/bin)

# The library's layers, tested in-process against its objects as on Linux.
foreach(_dir res host)
  file(GLOB _src CONFIGURE_DEPENDS ${_tests}/${_dir}/*.cpp)
  # The load order test reads the ELF initialiser array of the Linux library.
  list(FILTER _src EXCLUDE REGEX "/load_order_test\\.cpp$")
  cvdbrx_win32_test(test_${_dir} SOURCES ${_src} LIBS cvdbrx_core)
endforeach()
file(GLOB _settings CONFIGURE_DEPENDS ${_tests}/settings/*.cpp)
cvdbrx_win32_test(test_settings SOURCES ${_settings} LIBS cvdbrx_core
  # The Windows C run-time keeps no empty environment variables (setting one
  # to "" removes it), so "set, even empty, wins" cannot hold there.
  EXCLUDE AccountTest.ConfigurationFileAndEnvironment)

# The journal, the reporting and the progress window: the tests that need
# no X display, no child process made with fork, no transport and no
# open_memstream. The tasks' tests need the host program's sample
# installations, which come with the host program.
file(GLOB _journal CONFIGURE_DEPENDS ${_tests}/journal/*.cpp)
list(FILTER _journal EXCLUDE REGEX "/(contention|journal_command|rescue|rewrite_kill_sweep)_test\\.cpp$")
cvdbrx_win32_test(test_journal SOURCES ${_journal} LIBS cvdbrx_core
  # The message shows the system's error code: ERROR_SHARING_VIOLATION (32)
  # here, where the test expects the posix EWOULDBLOCK.
  EXCLUDE AppendEntries.AsksAfterRetriesAndRetriesOnOk)
file(GLOB _reporting CONFIGURE_DEPENDS ${_tests}/reporting/*.cpp)
list(FILTER _reporting EXCLUDE REGEX "/(usage_report_post|quickbase_https)_test\\.cpp$")
cvdbrx_win32_test(test_reporting SOURCES ${_reporting} LIBS cvdbrx_core)
file(GLOB _ui CONFIGURE_DEPENDS ${_tests}/ui/*.cpp)
list(FILTER _ui EXCLUDE REGEX "/progress_(x11|json)_test\\.cpp$")  # json: open_memstream
cvdbrx_win32_test(test_ui SOURCES ${_ui} LIBS cvdbrx_core)

# The host program as the suite's scheduler uses the library: cvdbrx.dll
# loaded, its ten exports found by ordinal under their names, the tune-up
# run on a fresh sample installation, which the demo leaves in the
# temporary directory: one of the test's own.
add_test(NAME WindowsHost.DemoRunsTheTuneUpThroughTheOrdinals
         COMMAND cvtest_own_temp $<TARGET_FILE:cvdbrx_host_program> --progress none demo)
set_tests_properties(WindowsHost.DemoRunsTheTuneUpThroughTheOrdinals PROPERTIES TIMEOUT 300
                     PASS_REGULAR_EXPRESSION "result 0: 22 of 24 tables changed")

# --- The transport DLL over WinHTTP (src/transport/win32/) ---
# Its tests need HTTPS sites on 127.0.0.1 with a certificate chain made for
# the run; a wine program cannot start them, so https_sites.py makes the
# certificates, serves the sites and runs the program under wine.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_executable(test_transport_win32 ${_tests}/transport/win32/transport_win32_test.cpp)
target_link_libraries(test_transport_win32 PRIVATE cvtest_support cvplatform GTest::gtest cvtest_main)
add_dependencies(test_transport_win32 cvinetr)
add_test(NAME WinHttpTransport.AgainstLocalHttpsSites
         COMMAND ${Python3_EXECUTABLE} ${_tests}/transport/win32/https_sites.py -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:test_transport_win32>)
set_tests_properties(WinHttpTransport.AgainstLocalHttpsSites PROPERTIES TIMEOUT 300)
# The usage report end to end: the host program's direct reindex of a
# sample installation posts through cvinetr.dll to a local site.
add_test(NAME WinHttpTransport.ReindexPostsTheUsageReport
         COMMAND ${Python3_EXECUTABLE} ${_tests}/transport/win32/reindex_report_e2e.py ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:cvtest_own_temp> $<TARGET_FILE:cvdbrx_host_program>)
set_tests_properties(WinHttpTransport.ReindexPostsTheUsageReport PROPERTIES TIMEOUT 300)
# --- end of the transport DLL's tests

# ---- The desktop's dialogs on Windows: the progress dialog, the window
# search for the suite's main program and the system's message box.
# The dialog resource against the framework's template needs no display.
file(GLOB _ui_win32 CONFIGURE_DEPENDS ${_tests}/ui/win32/dialog_resource_win32_test.cpp)
target_sources(test_ui PRIVATE ${_ui_win32})
add_dependencies(test_ui cvdbrx)
# What needs windows drawn runs on a virtual X server inside one wine
# desktop, in a prefix of its own, watching the host program from outside.
file(GLOB _desktop_win32 CONFIGURE_DEPENDS ${_tests}/ui/win32/*_desktop_win32_test.cpp
     ${_tests}/res/win32/*_desktop_win32_test.cpp ${_tests}/journal/win32/*_desktop_win32_test.cpp)
add_executable(test_desktop_win32 ${_desktop_win32})
target_link_libraries(test_desktop_win32 PRIVATE cvdbrx_core cvtest_support GTest::gtest cvtest_main
                      Threads::Threads user32 gdi32)
target_include_directories(test_desktop_win32 PRIVATE ${CMAKE_SOURCE_DIR}/src)
add_dependencies(test_desktop_win32 cvdbrx cvdbrx_host_program)
add_test(NAME Win32Desktop.DialogsMessageBoxAndMainWindow
         COMMAND bash ${_tests}/ui/win32/on_virtual_desktop.sh ${CVDBRX_WINE} ${CMAKE_BINARY_DIR}/wineprefix-dialogs
                 $<TARGET_FILE:test_desktop_win32>)
set_tests_properties(Win32Desktop.DialogsMessageBoxAndMainWindow PROPERTIES TIMEOUT 300)
# The host program's unattended answer to the journal writer, where no one
# can click: cvdbrx.exe runs a copy of the task library whose journal
# write-backs are all refused and whose waits pass at once (test builds
# only), without a display. The library has its own platform layer, so the
# refusals are made in it; the program answers through its link.
add_library(cvdbrx_refused_write_back SHARED ${CMAKE_SOURCE_DIR}/src/host/exports.cpp
            ${CMAKE_SOURCE_DIR}/src/host/win32/cvdbrx.def ${_tests}/journal/win32/refused_write_back_host.cpp)
set_target_properties(cvdbrx_refused_write_back PROPERTIES OUTPUT_NAME cvdbrx-refused-write-back)
target_link_libraries(cvdbrx_refused_write_back PRIVATE -Wl,--whole-archive cvdbrx_core -Wl,--no-whole-archive)
target_link_options(cvdbrx_refused_write_back PRIVATE -Wl,--kill-at -Wl,--no-undefined)
cvdbrx_win32_test(test_journal_failure_win32
  SOURCES ${_tests}/journal/win32/journal_failure_host_win32_test.cpp LIBS cvdbrx_core)
target_include_directories(test_journal_failure_win32 PRIVATE ${_tests}/journal)
add_dependencies(test_journal_failure_win32 cvdbrx_host_program cvdbrx_refused_write_back)
# ---- end of the desktop's dialogs

# --- The host program's own tests and the two builds' bytes, against the
# Linux build (CVDBRX_LINUX_BUILD_DIR; scripts/test-windows.sh builds what
# they need there). The host program's tests drive a program through its
# command line with a POSIX shell and read what it wrote, so the Linux
# build's test program runs them, with cvdbrx.exe under wine as the
# program under test.
set(CVDBRX_LINUX_BUILD_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose host program and host-program tests the Windows run compares with")
set(_under_wine ${CMAKE_BINARY_DIR}/tests/cvdbrx-under-wine)
configure_file(${_tests}/tools/win32/cvdbrx_under_wine.sh.in ${_under_wine} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

# cvdbrx_host_program_tests(SUITE [EXCLUDE test...]): one suite of the host
# program's tests against cvdbrx.exe. A suite that matches nothing fails.
function(cvdbrx_host_program_tests suite)
  cmake_parse_arguments(T "" "" "EXCLUDE" ${ARGN})
  set(_filter "${suite}.*")
  if(T_EXCLUDE)
    list(TRANSFORM T_EXCLUDE PREPEND "${suite}.")
    list(JOIN T_EXCLUDE ":" _excluded)
    string(APPEND _filter "-${_excluded}")
  endif()
  add_test(NAME WindowsHostProgram.${suite}
           COMMAND ${CVDBRX_LINUX_BUILD_DIR}/bin/test_tools --gtest_filter=${_filter})
  set_tests_properties(WindowsHostProgram.${suite} PROPERTIES TIMEOUT 600
                       ENVIRONMENT CVDBRX_TEST_HOST_PROGRAM=${_under_wine}
                       PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9]"
                       FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endfunction()

cvdbrx_host_program_tests(CheckCommand
  # A POSIX flock stands for the other program's hold, which Windows share
  # modes do not see; Win32Env.ExclusiveOpenSharesNothing checks a held file.
  EXCLUDE AHeldJournalIsSaidToBeHeld ForetellsWhatAFileAnotherProgramHoldsDoesToTheRun)
# HostPaths.AUtf8InstallationPathIsShownAsItIs is left out: the installation
# directory is shown in the system's absolute form (Z:\...), not as typed.
# WindowsHostProgram.AnAnsiInstallationPath... below runs it on Windows terms.
# HostInstall.AMovedInstallTreeStillRuns is left out: it installs and moves
# the Linux build's tree (bin/, lib/, share/).
# CheckMainProgram is left out: its suite's window is an X11 window, which a
# Windows program does not see (Win32Desktop.* checks the Windows search).
# Demo is left out: it reads back the sample installation in the Windows
# temporary directory, a path the Linux test cannot open;
# WindowsHost.DemoRunsTheTuneUpThroughTheOrdinals runs the demo.
cvdbrx_host_program_tests(HostProgram
  # They copy or load the Linux files (libcvdbrx.so, LD_LIBRARY_PATH, an ELF
  # object without the exports). Win32Module.RealPathsOfProgramAndModules
  # tells the program's directory from a module's, TaskLibraryOpenWin32 the
  # refusals of the Windows loader.
  EXCLUDE ScheduleComesFromTheProgramDirectoryNotTheLibrarys MissingLibraryOrExport)
cvdbrx_host_program_tests(ReindexCommand
  # They post through the recording stand-in of the transport, or the real
  # one, Linux shared objects (tests/transport); WinHttpTransport.
  # ReindexPostsTheUsageReport checks the report and the summary's count on
  # Windows. WinHTTP keeps no key log (its TLS is the system's); the Windows
  # program's removal of SSLKEYLOGFILE is HostProcessWin32.*.
  EXCLUDE ReindexesTheDataDirectoryAndReportsEachTable AHeaderThatUndercountsIsCountedAsTheRunSeesTheTable
          AKeyLogFileNamedInTheEnvironmentIsNeverMade)
# RunActivity, TaskLibraryTest and TaskLibraryOpen test the program's
# objects in-process: they run in the Windows test_tools below. ExportTable
# reads the ELF symbol table with nm; WindowsModules.* reads cvdbrx.dll's.
cvdbrx_host_program_tests(RunCommand
  # wine draws its own console on a terminal (cursor codes, its own line
  # wrapping), so the progress line cannot be read back.
  EXCLUDE TerminalLineShowsTextPercentageAndElapsedTime
  # Its journal is a FIFO, which wine shows as no file at all; Windows has
  # no FIFOs in a directory.
          AJournalLeftAloneMakesTheRunDoneWithSkips TheLibrarysOwnReasonIsShownAndEveryCommandExitsByIt
  # A POSIX flock stands for the other run's hold on the log, which Windows
  # share modes do not see.
          ARefusedRunShowsNoAfterState
  # It compares the paths shown with the POSIX ones; Windows shows the
  # system's absolute form (Z:\...).
          RepairJournalsShowsTheJournalsTheDepotPlaces)
cvdbrx_host_program_tests(SampleInstall
  # It reads the key file's POSIX mode bits; wine shows the file's access
  # list (this user and the system account) as 0750. Win32Env tests check
  # the access list of a new file.
  EXCLUDE EncryptWritesANewKeyNobodyElseReads
  # wine cannot start a program in a directory whose name holds a CR: it
  # starts it in the Windows directory instead.
          RefusesAPathWithALineBreakAndTouchesNothing)
cvdbrx_host_program_tests(TableCommands
  # It gives the program a terminal with script(1); wine's console is its own.
  EXCLUDE ListLinesColumnsUpOnATerminalOnly)
cvdbrx_host_program_tests(TableMaintain)
cvdbrx_host_program_tests(DamagedRecord)
# Interrupt is left out: its signals are POSIX ones, raised by the crash
# tests' copy of the program. MainProgramUnseen is left out: a Windows
# program always sees the desktop's windows (Win32Desktop.* checks the
# search). IndexFlaggedButMissing runs on Windows terms.
cvdbrx_host_program_tests(IndexFlaggedButMissing)
# The archive of removed records: a run on the sample, its archive listed,
# shown and restored from (the encrypted one runs on two of the tables: the
# Windows program derives a key with the shipped rounds for each file its
# run writes).
cvdbrx_host_program_tests(ArchiveCommand)
cvdbrx_host_program_tests(ArchiveRestore)
# run --if-due and --quiet, and schedule with --into: the task's XML where
# Linux writes systemd units.
cvdbrx_host_program_tests(RunIfDue)
cvdbrx_host_program_tests(ScheduleCommand
  # It drives a systemd user manager.
  EXCLUDE TheUserTimerStartsTheRunWhereAUserManagerRuns)
# Settings naming Z:\ paths with a [Paths] entry that would lead nowhere:
# the Windows program opens them as written and ignores the section.
cvdbrx_host_program_tests(WindowsPaths)

# An installation in folders named in the ANSI code page (é, ü, ß): its
# settings written in cp1252, checked and tuned up by cvdbrx.exe; a folder
# the code page cannot hold refused with the reason.
add_test(NAME WindowsHostProgram.AnAnsiInstallationPathAndOneTheCodePageCannotHold
         COMMAND sh ${_tests}/tools/win32/ansi_path_test.sh ${_under_wine})
set_tests_properties(WindowsHostProgram.AnAnsiInstallationPathAndOneTheCodePageCannotHold PROPERTIES TIMEOUT 300)
# The help asked for the Windows way, the progress backends Windows has, a
# console line without escape codes.
add_test(NAME WindowsHostProgram.SpeaksWindows
         COMMAND sh ${_tests}/tools/win32/windows_speech_test.sh ${_under_wine})
set_tests_properties(WindowsHostProgram.SpeaksWindows PROPERTIES TIMEOUT 300)

# The task library as the suite's scheduler loads it: a C host built apart
# with the plain cross compiler, run from an installation's folder, loads
# cvdbrx.dll by its full path with plain LoadLibrary and runs the task.
set(_plain_host ${CMAKE_BINARY_DIR}/tests/plain-host.exe)
add_custom_command(OUTPUT ${_plain_host}
  COMMAND ${CMAKE_C_COMPILER} -O2 -Wall -Werror -static -o ${_plain_host} ${_tests}/host/win32/plain_host.c
  DEPENDS ${_tests}/host/win32/plain_host.c)
add_custom_target(cvtest_plain_host ALL DEPENDS ${_plain_host})
add_test(NAME WindowsModules.AHostElsewhereLoadsTheLibraryByItsPath
         COMMAND sh ${_tests}/host/win32/plain_host_test.sh ${_under_wine} ${_plain_host}
                 ${CMAKE_BINARY_DIR}/bin/cvdbrx.dll ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(WindowsModules.AHostElsewhereLoadsTheLibraryByItsPath PROPERTIES TIMEOUT 300)

# A sample installation written by each build and tuned up by each gives
# the same bytes, time stamps aside (the script says which bytes those are).
add_test(NAME WindowsHost.SameBytesAsTheLinuxBuild
         COMMAND ${Python3_EXECUTABLE} ${_tests}/tools/win32/same_bytes_test.py
                 ${CVDBRX_LINUX_BUILD_DIR}/bin/cvdbrx ${_under_wine})
set_tests_properties(WindowsHost.SameBytesAsTheLinuxBuild PROPERTIES TIMEOUT 900)
# cvdbrx.exe tunes up an installation on a real SMB share (smbd and
# smbnetfs, as in the Linux pass) to the bytes of its local run; skipped
# while wine itself cannot rename a file there (the script says why).
add_test(NAME WindowsHost.TuneUpOnAnSmbShareAsLocally
         COMMAND ${Python3_EXECUTABLE} ${_tests}/reliability/share_test.py
                 --wine ${CVDBRX_WINE} ${CMAKE_BINARY_DIR}/wineprefix ${_under_wine})
set_tests_properties(WindowsHost.TuneUpOnAnSmbShareAsLocally PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# --- end of the host program's tests and the two builds' bytes

# --- The host program's objects in-process: its loader over cvdbrx.dll, its
# progress display and its record of a run.
cvdbrx_win32_test(test_tools
  SOURCES ${_tests}/tools/task_library_test.cpp ${_tests}/tools/run_activity_test.cpp
          ${_tests}/tools/run_history_test.cpp ${_tests}/tools/schedule_due_test.cpp
          ${_tests}/tools/schedule_units_test.cpp
          ${_tests}/tools/win32/task_library_win32_test.cpp ${_tests}/tools/win32/process_setup_win32_test.cpp
          # The host program's process set-up, which is not among its parts.
          ${CMAKE_SOURCE_DIR}/src/tools/win32/process_setup_win32.cpp
  # cvdbrx.exe's own objects for these (src/tools/win32).
  LIBS cvdbrx_host_parts cvplatform
  # It names the Linux files; TaskLibraryOpenWin32 checks the same refusals.
  EXCLUDE TaskLibraryOpen.ClearErrorsForMissingLibraryOrExport)
target_include_directories(test_tools PRIVATE ${CMAKE_SOURCE_DIR}/src ${_tests}/tools)
# CommandLineToArgvW reads back the task's arguments (ScheduleUnits).
target_link_libraries(test_tools PRIVATE shell32)
add_dependencies(test_tools cvdbrx cvinetr)
# --- end of the host program's objects in-process

# --- A scheduler in C (tests/host/c_host/edge_host.c), built apart with the
# plain cross compiler and its static run-time, no C++ at all: it loads
# cvdbrx.dll by its path from another folder and survives every export's
# failure. Its engine context comes from an engine of its own, as the
# suite's scheduler brings one: the engine linked whole into a test module
# that exports its C calls (the library adopts a context of another engine).
add_library(cvtest_engine_module SHARED ${_tests}/host/c_host/engine_module.cpp)
target_link_libraries(cvtest_engine_module PRIVATE -Wl,--whole-archive cvengine -Wl,--no-whole-archive)
target_link_options(cvtest_engine_module PRIVATE -Wl,--export-all-symbols)
find_program(CVDBRX_PLAIN_MINGW_CC i686-w64-mingw32-gcc REQUIRED)
set(_c_host ${CMAKE_BINARY_DIR}/tests/edge_host.exe)
add_custom_command(OUTPUT ${_c_host}
  COMMAND ${CVDBRX_PLAIN_MINGW_CC} -std=c99 -O2 -Wall -Wextra -Werror -static -I${CMAKE_SOURCE_DIR}/src
          -o ${_c_host} ${_tests}/host/c_host/edge_host.c -loleaut32 -luser32
  DEPENDS ${_tests}/host/c_host/edge_host.c ${CMAKE_SOURCE_DIR}/src/engine/xbase.h
  COMMENT "Building the C host apart")
add_custom_target(cvdbrx_c_host ALL DEPENDS ${_c_host})
add_dependencies(cvdbrx_c_host cvtest_engine_module)
add_test(NAME WindowsHost.CHostSurvivesEveryExportsFailure
         COMMAND sh ${_tests}/host/c_host/edge_host_test.sh ${_under_wine} ${_c_host}
                 $<TARGET_FILE:cvdbrx> $<TARGET_FILE:cvtest_engine_module> ${CVDBRX_WINE})
set_tests_properties(WindowsHost.CHostSurvivesEveryExportsFailure PROPERTIES TIMEOUT 300
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;DISPLAY=")
# --- end of the C host
# --- The embedding kit from the installed tree alone (tests/kit): installed,
# moved, a C host compiled against it with the plain cross compiler and run
# under wine with the kit's modules, one tune-up through it.
add_test(NAME WindowsEmbeddingKit.InstalledTreeBuildsAndRunsACHost
         COMMAND sh ${_tests}/kit/installed_kit_test.sh windows ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
                 ${CVDBRX_PLAIN_MINGW_CC} ${CVDBRX_WINE})
set_tests_properties(WindowsEmbeddingKit.InstalledTreeBuildsAndRunsACHost PROPERTIES TIMEOUT 300
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;DISPLAY=")
# The public header's records against the library's own, as the 32-bit
# build lays them out; the C side built apart as strict C89 with the plain
# cross compiler (the test builds' forced includes are C++).
set(_kit_layout ${CMAKE_BINARY_DIR}/tests/kit_layout_public.obj)
add_custom_command(OUTPUT ${_kit_layout}
  COMMAND ${CVDBRX_PLAIN_MINGW_CC} -std=c89 -pedantic -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}/include
          -I${_tests}/kit -c ${_tests}/kit/layout_public.c -o ${_kit_layout}
  DEPENDS ${_tests}/kit/layout_public.c ${_tests}/kit/record_fields.inc ${CMAKE_SOURCE_DIR}/include/cvdbrx/cvdbrx.h)
set_source_files_properties(${_kit_layout} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
cvdbrx_win32_test(test_kit
  SOURCES ${_tests}/kit/layout_test.cpp ${_kit_layout})
target_include_directories(test_kit PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${_tests}/kit)
# The zip made by scripts/package.sh, unpacked and its demo run under wine
# (label "package", as on Linux).
add_test(NAME WindowsPackage.ZipUnpackedRunsTheDemo
         COMMAND sh ${_tests}/kit/package_test.sh windows ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                 ${CVDBRX_WINE})
set_tests_properties(WindowsPackage.ZipUnpackedRunsTheDemo PROPERTIES TIMEOUT 300 LABELS package
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;DISPLAY=")
# --- end of the embedding kit
# --- The failure and crash paths of the Windows Env (tests/reliability,
# tests/journal): the writers under every injected I/O fault and the pack
# and index build killed at every call, with the power cut modelled over
# the Windows Env as over the posix one.
add_library(cvtest_power_loss STATIC ${_tests}/support/power_loss_env.cpp)
target_link_libraries(cvtest_power_loss PUBLIC cvtest_faults)
cvdbrx_win32_test(test_reliability
  SOURCES ${_tests}/reliability/io_faults_test.cpp ${_tests}/reliability/install_state.cpp
          ${_tests}/reliability/figures.cpp
  LIBS cvdbrx_core cvsample cvtest_power_loss)
# Runs that must die as a killed process does: Windows has no fork, so the
# test program starts itself again for that test (killed_child.cpp).
target_sources(cvtest_support PRIVATE ${_tests}/support/killed_child.cpp)
# The journal rewrites killed at every point (every sixth under wine: each
# killed run is a wine process).
cvdbrx_win32_test(test_journal_kills
  SOURCES ${_tests}/journal/rewrite_kill_sweep_test.cpp ${_tests}/journal/journal_test_util.cpp
  LIBS cvdbrx_core cvtest_power_loss)
target_include_directories(test_journal_kills PRIVATE ${_tests}/journal)
# Left out, each run on Linux:
# - crash_test (the tune-up's kill sweeps and random kills, the table
#   commands' pack and reindex killed at every point, the encrypted ones),
#   concurrency_test, writers_during_pack_test, secrets_test and
#   host_process_test run the Linux host program's crash copy
#   (bin/cvdbrx-crash, the crash installer in its start-up) through
#   posix_spawn, signals and fork, and host_process_test reads core-dump and
#   file-size limits, which Windows has not. TableKills.* above kills the
#   same pack and index build in-process over the Windows Env.
# - shipped_build_test reads the Linux host program's and library's ELF
#   files for fault machinery.
# - rescue_test (in test_journal's list above) kills forked children in the
#   middle of a test's own state and sets POSIX modes; the rewrite kill
#   sweep here kills the same rewrites at their write-back and everywhere
#   else.
# --- end of the Windows Env's failure and crash paths

# The slowest first: the tests above that add_test made.
include(${_tests}/slow_tests.cmake)
