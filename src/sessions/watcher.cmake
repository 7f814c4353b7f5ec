# The sessions folder watcher: its own library beside the session reader, so
# that it links the platform watcher without pulling it into the reader.
add_library(qm_sessions_watcher STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sessions_watcher.cpp
)
qm_portable_target(qm_sessions_watcher)
target_link_libraries(qm_sessions_watcher PUBLIC qm_common qm_platform)
