# The Windows cross build. Debian ships zlib for mingw-w64 only; GoogleTest is
# built here from Debian's sources and nlohmann-json is header-only. libcurl,
# libsodium, libzip and brotli have no mingw-w64 build in Debian, so the
# modules that need them are left out of this build (see QM_MODULES).
find_package(Threads REQUIRED)

# nlohmann-json: Debian's header folder, reached through a folder of its own so
# that the host's /usr/include never comes on the cross compiler's path.
set(QM_HOST_NLOHMANN_DIR /usr/include/nlohmann CACHE PATH "Debian's nlohmann-json headers")
if(NOT EXISTS ${QM_HOST_NLOHMANN_DIR}/json.hpp)
  message(FATAL_ERROR "nlohmann-json headers not found in ${QM_HOST_NLOHMANN_DIR} (package nlohmann-json3-dev)")
endif()
set(QM_WIN_INCLUDE ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QM_WIN_INCLUDE})
if(NOT EXISTS ${QM_WIN_INCLUDE}/nlohmann)
  file(CREATE_LINK ${QM_HOST_NLOHMANN_DIR} ${QM_WIN_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${QM_WIN_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from Debian's sources (package googletest).
if(QM_BUILD_TESTS)
  set(QM_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Debian's GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${QM_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

set(QM_BUILD_BENCH OFF)
