# The match-data commands: they join the application state to the session
# reader, the folder watcher, the card pictures and the card database.
add_library(qm_match_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/match_commands.cpp
)
qm_portable_target(qm_match_commands)
target_link_libraries(qm_match_commands PUBLIC
  qm_app_core qm_shell qm_sessions qm_sessions_watcher qm_carddb qm_card_db qm_gamewindow qm_platform)
