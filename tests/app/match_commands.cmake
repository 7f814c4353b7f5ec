qm_add_gtest(match_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/match_commands_test.cpp
  LIBS qm_match_commands qm_platform)
qm_add_gtest(live_replies_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_replies_test.cpp
  LIBS qm_match_commands qm_platform)
