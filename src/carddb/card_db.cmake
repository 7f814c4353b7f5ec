# The card cache and the card database built from it. The card files are
# parsed with simdjson where the build has it (not the Windows build).
add_library(qm_card_db STATIC
  ${CMAKE_CURRENT_LIST_DIR}/card_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_db.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_files.cpp
)
if(TARGET simdjson::simdjson)
  target_sources(qm_card_db PRIVATE ${CMAKE_CURRENT_LIST_DIR}/card_file_reader_simdjson.cpp)
  target_link_libraries(qm_card_db PRIVATE simdjson::simdjson)
else()
  target_sources(qm_card_db PRIVATE ${CMAKE_CURRENT_LIST_DIR}/card_file_reader_json.cpp)
endif()
qm_portable_target(qm_card_db)
target_link_libraries(qm_card_db PUBLIC qm_common qm_file_read qm_platform)
