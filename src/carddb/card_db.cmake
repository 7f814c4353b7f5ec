# The card cache and the card database built from it.
add_library(qm_card_db STATIC
  ${CMAKE_CURRENT_LIST_DIR}/card_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_db.cpp
)
qm_portable_target(qm_card_db)
target_link_libraries(qm_card_db PUBLIC qm_common qm_platform)
