# The live page test: a real WebKitGTK window under Xvfb on a test page store
# (the test page beside the shell's own call bridge modules), the match-data
# commands over a fixture sessions folder.
set(QM_LIVE_PAGE_SRC ${CMAKE_CURRENT_LIST_DIR}/pages)
set(QM_LIVE_PAGE_TABLE ${CMAKE_CURRENT_BINARY_DIR}/live_pages.cpp)
set(QM_LIVE_PAGE_LIST ${CMAKE_CURRENT_BINARY_DIR}/live_pages.list)
file(CONFIGURE OUTPUT ${QM_LIVE_PAGE_LIST} CONTENT
"${QM_LIVE_PAGE_SRC}/index.html
/assets/live.js\t${QM_LIVE_PAGE_SRC}/live.js
/assets/core-D8JdUYEZ.js\t${QM_PAGE_DIR}/assets/core-D8JdUYEZ.js
/assets/window-B_ATpZX7.js\t${QM_PAGE_DIR}/assets/window-B_ATpZX7.js
/assets/view-state.js\t${QM_PAGE_DIR}/assets/view-state.js
/assets/card-list.js\t${QM_PAGE_DIR}/assets/card-list.js
")
add_custom_command(
  OUTPUT ${QM_LIVE_PAGE_TABLE}
  COMMAND qm_page_embed ${QM_LIVE_PAGE_TABLE} ${QM_LIVE_PAGE_SRC} ${QM_LIVE_PAGE_LIST} live_pages
  DEPENDS qm_page_embed ${QM_LIVE_PAGE_LIST} ${QM_LIVE_PAGE_SRC}/index.html ${QM_LIVE_PAGE_SRC}/live.js
          ${QM_PAGE_DIR}/assets/core-D8JdUYEZ.js ${QM_PAGE_DIR}/assets/window-B_ATpZX7.js
          ${QM_PAGE_DIR}/assets/view-state.js ${QM_PAGE_DIR}/assets/card-list.js
  VERBATIM)
add_executable(live_page_test ${CMAKE_CURRENT_LIST_DIR}/live_page_test.cpp ${QM_LIVE_PAGE_TABLE})
target_compile_options(live_page_test PRIVATE ${QM_WARNINGS})
target_include_directories(live_page_test PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(live_page_test PRIVATE
  qm_match_commands qm_app qm_platform_linux qm_shell_linux qm_shell)
target_compile_definitions(live_page_test PRIVATE QM_MAKE_FIXTURE="$<TARGET_FILE:qm_make_fixture>")
add_dependencies(live_page_test qm_make_fixture)
add_test(NAME live_page
         COMMAND xvfb-run -a -n 137 -s "-screen 0 1024x768x24" $<TARGET_FILE:live_page_test>)
set_tests_properties(live_page PROPERTIES LABELS display TIMEOUT 60 ENVIRONMENT "NO_AT_BRIDGE=1")
