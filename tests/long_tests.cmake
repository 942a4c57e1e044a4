# The tests that take longest, started first so that a parallel ctest does
# not end on one of them alone. Read by CTest after the test programs' own
# lists (TEST_INCLUDE_FILES); a name a tree does not have is ignored. The
# costs are seconds measured on the normal build; once a tree has run its
# tests, CTest orders by what it measured there (Testing/Temporary/
# CTestCostData.txt) instead.
set_tests_properties(RegistryLockTest.AWriterGivesUpWithErrorBusyAfterTheDocumentedWait
  PROPERTIES COST 10)
set_tests_properties(BadInputTest.StopSeekAndReleaseEndAReadSearchingJunk PROPERTIES COST 8.5)
set_tests_properties(ScriptsPlay.GeneratesItsClipAndPlaysItToTheEnd PROPERTIES COST 7)
set_tests_properties(Sdk.ExampleBuildsAgainstTheInstalledTreeWithCMakeAndPkgConfig
  PROPERTIES COST 5.7)
set_tests_properties(
  FaultCampaign.ARegistrationBehindAHeldLockSaysWhyItWaitsAndEndsWithErrorBusy
  PROPERTIES COST 4.6)
set_tests_properties(
  FaultCampaign.KilledRegistrationsLeaveAnIntactStoreThatRegisteringAgainMakesWhole
  PROPERTIES COST 4.2)
set_tests_properties(VxplayShrinkingFile.ACutWhilePlayingEndsWithAMessageAndExit3
  PROPERTIES COST 3.8)
set_tests_properties(NoNetwork.PlayingFilesMakesNoSocketCall PROPERTIES COST 3.3)
set_tests_properties(BadInputTest.EveryRowIsRefusedClearlyOrPlaysWhatItCan PROPERTIES COST 3.1)
set_tests_properties(VxplayLargeFrames.PlayWholeOrFailNamingTheCode PROPERTIES COST 2.8)
set_tests_properties(VxplayReseek.EachSegmentStartsAtItsLandingAndFollowsThePackets
  PROPERTIES COST 2.6)
set_tests_properties(RegistryLockTest.AWaitingWriterSaysSoAfterASecondAndWritesOnceTheLockIsFree
  PROPERTIES COST 2.5)
