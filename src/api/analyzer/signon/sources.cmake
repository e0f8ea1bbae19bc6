# Sources of src/api/analyzer/signon (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/_signon_settings_emit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_signon_settings_emit_unified.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_recognize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_trace.cpp
)
