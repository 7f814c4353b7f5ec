# The Windows cross build. Debian ships zlib for mingw-w64; libcurl (Schannel),
# libsodium, libzip, brotli and simdjson are cross-built from Debian's source
# packages by scripts/build-win-libs.sh into a prefix outside the clone, given
# here as QM_WIN_LIBS_PREFIX. GoogleTest is built here from Debian's sources
# and nlohmann-json is header-only.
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

# The cross-built libraries, static, under the names the Linux build's
# pkg-config and CMake packages give them.
set(QM_WIN_LIBS_PREFIX "" CACHE PATH "Prefix of the cross-built Windows libraries (scripts/build-win-libs.sh)")
if(NOT QM_WIN_LIBS_PREFIX OR NOT EXISTS ${QM_WIN_LIBS_PREFIX}/recipe.txt)
  message(FATAL_ERROR "QM_WIN_LIBS_PREFIX must name the prefix made by scripts/build-win-libs.sh")
endif()
set(QM_MINGW_ZLIB /usr/x86_64-w64-mingw32/lib/libz.a)
if(NOT EXISTS ${QM_MINGW_ZLIB})
  message(FATAL_ERROR "Debian's mingw-w64 zlib is missing (package libz-mingw-w64-dev)")
endif()

function(qm_win_library name)
  cmake_parse_arguments(ARG "" "" "ARCHIVES;LIBS;DEFINES" ${ARGN})
  set(archives "")
  foreach(archive IN LISTS ARG_ARCHIVES)
    if(NOT EXISTS ${QM_WIN_LIBS_PREFIX}/lib/${archive})
      message(FATAL_ERROR "${archive} is missing from ${QM_WIN_LIBS_PREFIX}")
    endif()
    list(APPEND archives ${QM_WIN_LIBS_PREFIX}/lib/${archive})
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QM_WIN_LIBS_PREFIX}/include
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${QM_WIN_LIBS_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "${archives};${ARG_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

qm_win_library(PkgConfig::CURL ARCHIVES libcurl.a
  LIBS ${QM_MINGW_ZLIB} ws2_32 winmm crypt32 secur32 bcrypt advapi32
  DEFINES CURL_STATICLIB)
qm_win_library(PkgConfig::SODIUM ARCHIVES libsodium.a LIBS advapi32 DEFINES SODIUM_STATIC)
qm_win_library(PkgConfig::LIBZIP ARCHIVES libzip.a LIBS ${QM_MINGW_ZLIB} bcrypt advapi32
  DEFINES ZIP_STATIC)
qm_win_library(PkgConfig::BROTLI
  ARCHIVES libbrotlidec-static.a libbrotlienc-static.a libbrotlicommon-static.a)
qm_win_library(simdjson::simdjson ARCHIVES libsimdjson.a LIBS Threads::Threads
  DEFINES SIMDJSON_THREADS_ENABLED=1)

# GoogleTest from Debian's sources (package googletest).
if(QM_BUILD_TESTS)
  set(QM_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Debian's GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${QM_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

set(QM_BUILD_BENCH OFF)

# The WebView2 SDK: the package folder that scripts/fetch-webview2.sh fetched
# and checked. Its headers are used as they are; WebView2Loader.dll is loaded
# at run time from beside the executable.
set(QM_WEBVIEW2_DIR "" CACHE PATH "Folder of the Microsoft.Web.WebView2 package (scripts/fetch-webview2.sh)")
if(NOT QM_WEBVIEW2_DIR OR NOT EXISTS ${QM_WEBVIEW2_DIR}/build/native/include/WebView2.h)
  message(FATAL_ERROR "QM_WEBVIEW2_DIR must name the package folder made by scripts/fetch-webview2.sh")
endif()
set(QM_WEBVIEW2_LOADER_DLL ${QM_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll)
add_library(qm_webview2_sdk INTERFACE)
target_include_directories(qm_webview2_sdk SYSTEM INTERFACE ${QM_WEBVIEW2_DIR}/build/native/include)
