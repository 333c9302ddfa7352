# Read by ctest after the test discovery of app_tests.
set_tests_properties(SilentRunTest.AnInstalledProgramFindsItsWindowProgram
                     PROPERTIES RESOURCE_LOCK install_manifest)
