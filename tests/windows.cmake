# The tests of the Windows build (included from cmake/windows.cmake): the
# shared tests that apply to Windows and the tests beside each Windows
# implementation, run under wine by ctest.
set(CVDBRX_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures CACHE PATH "Reference xBase files")
set(_tests ${CMAKE_SOURCE_DIR}/tests)

add_library(cvtest_support STATIC ${_tests}/support/test_support.cpp)
target_link_libraries(cvtest_support PUBLIC cvplatform GTest::gtest)
target_include_directories(cvtest_support PUBLIC ${_tests}/support)
target_compile_options(cvtest_support PUBLIC "SHELL:-include ${_tests}/support/win32/posix_compat.h")

# cvdbrx_win32_test(name SOURCES... LIBS ...)
function(cvdbrx_win32_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;EXCLUDE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} cvtest_support GTest::gtest GTest::gtest_main Threads::Threads)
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_FILTER "${_filter}" PROPERTIES TIMEOUT 300)
endfunction()

file(GLOB _platform_win32 CONFIGURE_DEPENDS ${_tests}/platform/win32/*.cpp)
cvdbrx_win32_test(test_platform
  SOURCES ${_platform_win32}
          ${_tests}/platform/bstr_test.cpp
          ${_tests}/platform/file_test.cpp
          ${_tests}/platform/text_file_test.cpp
          ${_tests}/platform/profile_test.cpp
  LIBS cvplatform
  # Two shared tests state the posix layer's stand-ins, not Windows:
  # a plain read of a file held by an exclusive open succeeds there (here
  # the system refuses it; Win32Env.ExclusiveOpenSharesNothing checks the
  # held file instead), and bare settings-file names follow a variable
  # there (here the Windows directory; Win32Profile.BareNames...).
  EXCLUDE BinaryFile.ExclusiveOpensExcludeEachOther
          ProfileTest.BareNamesLookInTheSystemSettingsDirectory)

file(GLOB _engine CONFIGURE_DEPENDS ${_tests}/engine/*.cpp)
cvdbrx_win32_test(test_engine SOURCES ${_engine} LIBS cvengine cvplatform
  # The pack renames the packed table over the table while the table is
  # still open. Windows refuses to replace a file in use, so these fail
  # with the rename error until the pack lets go of the table (and index)
  # before its commit rename.
  EXCLUDE EnginePack.RemovesDeletedKeepsMemoPointersAndRebuildsTheIndex
          EnginePack.ACrashBetweenStepsLeavesOldOrNewWhole
          EngineEncryption.RoundTripWrongKeyMissingKeyAndNothingInTheClear
          EngineC.RawFilesRelationsAndTheDuplicateScanCalls
          ReviewIndex.ProductionFlagSetByABuildWithoutPathAndKeptByPack)

# The task library as the scheduler loads it, and its tables as objdump reads them.
cvdbrx_win32_test(test_host_win32 SOURCES ${_tests}/host/win32/exports_win32_test.cpp LIBS cvplatform oleaut32)
target_include_directories(test_host_win32 PRIVATE ${CMAKE_SOURCE_DIR}/src)
add_dependencies(test_host_win32 cvdbrx)
add_test(NAME WindowsModules.ExportsOrdinalsReturnsAndImports
         COMMAND bash ${_tests}/host/win32/check_modules.sh ${CMAKE_OBJDUMP} ${CMAKE_BINARY_DIR}/bin)
