# The shell's tray, notification, shortcut, single-instance and window-state components.
pkg_check_modules(VANTLE_GTK_COMPONENTS REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0 x11)
add_library(vantle_gtk_components STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bus_flush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcut_portal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcut_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_sni.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
)
vantle_expose(vantle_gtk_components shell/gtk)
target_link_libraries(vantle_gtk_components PUBLIC vantle_shell PkgConfig::VANTLE_GTK_COMPONENTS
                      PRIVATE vantle_os)
