# The desktop shell over Win32. Its web views come from a view environment
# (web_view.h): WebView2 in the program, a test double in the tests.
# Included from src/shell/CMakeLists.txt in the Windows build.
add_library(qm_shell_win32 STATIC
  win32/win32_dialogs.cpp
  win32/win32_frame.cpp
  win32/win32_geometry.cpp
  win32/win32_pointer.cpp
  win32/win32_shell.cpp
  win32/win32_tray.cpp
  win32/win32_windows.cpp
)
qm_native_target(qm_shell_win32)
target_compile_definitions(qm_shell_win32 PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                                                  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(qm_shell_win32 PUBLIC qm_shell qm_platform_win32
                                     PRIVATE user32 gdi32 shell32 ole32 uuid dwmapi)
