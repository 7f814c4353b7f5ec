# Helpers shared by every module's CMakeLists.txt.

set(QM_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

if(QM_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

# A portable target: the project's warnings, the src/ include root, and nothing of
# GTK, GLib or X11 (their include paths never reach it, so a stray include fails).
function(qm_portable_target target)
  target_compile_options(${target} PRIVATE ${QM_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_property(GLOBAL APPEND PROPERTY QM_PORTABLE_TARGETS ${target})
endfunction()

# A native target (src/platform/linux, src/shell/linux): may link the system toolkits.
function(qm_native_target target)
  target_compile_options(${target} PRIVATE ${QM_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# One GoogleTest binary, its cases discovered one by one.
function(qm_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${QM_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  # A cross-built test lists its cases when CTest runs (under the emulator
  # and the test run's own Wine prefix), not while it is built.
  set(discovery_mode POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(discovery_mode PRE_TEST)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 DISCOVERY_MODE ${discovery_mode}
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()
