# Helpers shared by every module's CMakeLists.txt.

set(QM_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# Warnings are errors in the project's own test runs (scripts/test.sh), not in
# a packager's build: a newer or older compiler's extra warnings (GCC 12's
# -Wrestrict at -O3, for one) must not stop a release build.
if(QM_WERROR)
  list(APPEND QM_WARNINGS -Werror)
endif()

# A fuzz build instruments every library for coverage and runs it under the
# address and undefined-behaviour sanitizers.
if(QM_BUILD_FUZZ)
  set(QM_STL_ASSERTIONS ON)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# The standard library's precondition checks (bounds, iterators), for test and
# fuzz builds.
if(QM_STL_ASSERTIONS)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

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

# Tests that drive the whole program on a desktop (labelled `display`) each
# start a window manager, a tray and the program with its web processes; run
# side by side they starve each other's timing on a small machine. They take
# the one desktop in turn, while the other tests run beside them.
function(qm_take_desktop_in_turn)
  get_property(names DIRECTORY PROPERTY TESTS)
  foreach(name IN LISTS names)
    get_test_property(${name} LABELS labels)
    if(labels AND "display" IN_LIST labels)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK desktop)
    endif()
  endforeach()
endfunction()
