qm_add_gtest(sessions_watcher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watcher_test.cpp
  LIBS qm_sessions_watcher qm_platform)
