qm_add_gtest(card_db_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_db_test.cpp ${CMAKE_CURRENT_LIST_DIR}/card_files_test.cpp
  LIBS qm_card_db)
