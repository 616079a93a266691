# The slowest tests start first. ctest starts tests in descending COST (or
# by the timings of an earlier run, which a clean clone has none of), and
# the pass ends no sooner than its slowest test: started last, it runs
# alone. The figures are seconds on two cores, release build; the Windows
# pass's are under wine (the engine's tests named there are quick on
# Linux, where an early start costs nothing). A test's own figure wins
# over its program's.
#
# Included at configure time (tests/CMakeLists.txt, tests/windows.cmake),
# where it sets the tests the directory has made so far, and read by ctest
# after each directory's discovered tests, where a name it does not know
# is passed over.

# Every test of a program whose tests are nearly all slow, so that a test
# renamed or added there still starts early (cvdbrx_test).
set(CVDBRX_SLOW_PROGRAM_test_reliability 3)

# Tests: name, seconds.
set(CVDBRX_SLOW_TESTS
  # Linux (release and sanitizers)
  EncryptedCrash.TuneUpKilledThroughTheRun 33
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/Kill0 32
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/Kill3 31
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/PowerCut0 29
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/Kill2 26
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/PowerCut2 25
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/Kill1 24
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/PowerCut1 24
  Shards/TuneUpCrash.EveryWriteTruncateRenameAndRemove/PowerCut3 24
  Secrets.NoCommandShowsOrWritesTheKeyOrTheToken 9
  TuneUpCrashRandom.KilledAtRandomTimes 8
  TableCommandCrash.PackAndReindexOfTheReferenceTables 8
  EncryptedCrash.PackAndReindexOfAnEncryptedTable 7
  Share.TuneUpOnAnSmbShareAsLocally 6
  CheckCommand.ChangesNoByteAndForetellsTheDeletions 5.5
  RunCommand.EncryptedInstallationRunsWithTheConfiguredKey 3.6
  TwoTuneUpsAtOnce.NeitherCorruptsATableOrAJournal 3
  RunCommand.JsonSummaryOfAPartialUpdate 1.5
  SampleInstall.EncryptWritesANewKeyNobodyElseReads 1.4
  TableMaintain.LeavesEachTableAsTheTuneUpLeavesIt 1.3
  TableMaintain.RefusesWhatTheTuneUpLeavesAloneAndTouchesNothing 0.8
  TableCommands.WalkAndReindexMatchTheReferenceOrder 0.5
  # Windows, under wine
  WindowsHost.SameBytesAsTheLinuxBuild 31
  WindowsHostProgram.CheckCommand 24
  Win32Desktop.DialogsMessageBoxAndMainWindow 22
  WindowsHostProgram.RunCommand 21
  RelationRepeatsTest.OnePassMarksWhatTheWalkMarks 15
  WindowsHostProgram.TableCommands 13
  WindowsHostProgram.TableMaintain 12
  WinHttpTransport.ReindexPostsTheUsageReport 8
  BuildThreadsTest.ATableOfManyBlocksBuildsTheSameFileOnAnyThreads 6
  Win32Desktop.OtherProgramsWindowsJoinTheSearch 5.5
  WindowsHostProgram.SampleInstall 5
  BuildThreadsTest.OneTwoAndEightThreadsWriteTheSameFile 4.5
  WindowsHostProgram.HostProgram 4
  BuildThreadsTest.ARefusedRepeatFailsAlikeOnAnyThreads 4
  EngineSorter.IndexThroughExternalMergeIsByteIdenticalToInMemoryBuild 4
  BuildThreadsTest.TagsLeftToTheInterpreterBuildTheSameFileOnAnyThreads 4
  WinHttpTransport.AgainstLocalHttpsSites 3
  WindowsHost.DemoRunsTheTuneUpThroughTheOrdinals 2)

# ctest knows no build commands: there every name is set, and one it has
# not met is passed over. At configure time only the directory's own tests.
set(_slow ${CVDBRX_SLOW_TESTS})
while(_slow)
  list(POP_FRONT _slow _name _seconds)
  if(NOT COMMAND add_executable)
    set_tests_properties("${_name}" PROPERTIES COST ${_seconds})
  elseif(TEST "${_name}")
    set_tests_properties("${_name}" PROPERTIES COST ${_seconds})
  endif()
endwhile()
