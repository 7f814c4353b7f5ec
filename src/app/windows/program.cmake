# Quillmark.exe for Windows: a desktop (GUI subsystem) program, so a player's
# double click opens no console window; its command-line modes join the
# console of the program that started them (platform/console.h). Its
# resources: the icon, the version and the application manifest. Its release
# folder: `cmake --install` puts Quillmark.exe, WebView2Loader.dll and, when
# QM_PLUGIN_DIR names the game plugin's files, plugin/ into one folder.
enable_language(RC)
set_target_properties(Quillmark PROPERTIES WIN32_EXECUTABLE ON)

# The version is the program's own constant; the project's must agree.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/app_core/app_handle.h qm_version_line
     REGEX "kVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
if(NOT qm_version_line MATCHES "\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
  message(FATAL_ERROR "no version constant (kVersion) in src/app_core/app_handle.h")
endif()
set(QM_RC_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
set(QM_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(QM_RC_VERSION_DOTS "${QM_RC_VERSION}.0")
if(NOT QM_RC_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "kVersion (${QM_RC_VERSION}) and the project's version (${PROJECT_VERSION}) differ")
endif()

# The icon (group 32512, which the windows and the tray load), made from the
# page store's app icon (1024 px) in the sizes Windows shows, from the
# notification area's 16 px to Explorer's 256 px: each size scaled down once
# from the large picture and kept as a 32-bit PNG, so that the system picks
# the image nearest the size it draws.
file(GLOB qm_icon_png ${PROJECT_SOURCE_DIR}/ui/assets/app-icon-*.png)
list(LENGTH qm_icon_png qm_icon_count)
if(NOT qm_icon_count EQUAL 1)
  message(FATAL_ERROR "expected one ui/assets/app-icon-*.png, found: ${qm_icon_png}")
endif()
find_program(QM_IMAGEMAGICK NAMES convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(qm_icon_images)
foreach(size 16 24 32 48 64 256)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/icon/${size}.png)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icon
    COMMAND ${QM_IMAGEMAGICK} ${qm_icon_png} -strip -resize ${size}x${size} PNG32:${image}
    DEPENDS ${qm_icon_png}
    VERBATIM)
  list(APPEND qm_icon_images ${image})
endforeach()
set(QM_RC_ICON ${CMAKE_CURRENT_BINARY_DIR}/Quillmark.ico)
add_custom_command(
  OUTPUT ${QM_RC_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_icon.py ${QM_RC_ICON} ${qm_icon_images}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_icon.py ${qm_icon_images}
  COMMENT "Making the program's icon"
  VERBATIM)
add_custom_target(qm_program_icon DEPENDS ${QM_RC_ICON})

set(QM_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/Quillmark.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Quillmark.manifest.in ${QM_RC_MANIFEST} @ONLY)
set(qm_rc ${CMAKE_CURRENT_BINARY_DIR}/Quillmark.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Quillmark.rc.in ${qm_rc} @ONLY)
set_source_files_properties(${qm_rc} PROPERTIES OBJECT_DEPENDS "${QM_RC_ICON};${QM_RC_MANIFEST}")
target_sources(Quillmark PRIVATE ${qm_rc})
add_dependencies(Quillmark qm_program_icon)

# WebView2Loader.dll beside the program in the build folder too, where the
# tests start it.
add_custom_command(TARGET Quillmark POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QM_WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:Quillmark>
  VERBATIM)

set(QM_PLUGIN_DIR "" CACHE PATH "Folder of the game plugin's files, installed as plugin/ beside Quillmark.exe")
if(QM_PLUGIN_DIR AND NOT IS_DIRECTORY ${QM_PLUGIN_DIR})
  message(FATAL_ERROR "QM_PLUGIN_DIR (${QM_PLUGIN_DIR}) is not a folder")
endif()
install(TARGETS Quillmark RUNTIME DESTINATION .)
install(FILES ${QM_WEBVIEW2_LOADER_DLL} DESTINATION .)
if(QM_PLUGIN_DIR)
  install(DIRECTORY ${QM_PLUGIN_DIR}/ DESTINATION plugin)
endif()
