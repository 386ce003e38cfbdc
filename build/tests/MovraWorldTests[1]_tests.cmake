add_test([=[SmokeTest.EndToEnd]=]  /work/main/build/tests/MovraWorldTests [==[--gtest_filter=SmokeTest.EndToEnd]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[SmokeTest.EndToEnd]=]  PROPERTIES WORKING_DIRECTORY /work/main/build/tests SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  MovraWorldTests_TESTS SmokeTest.EndToEnd)
