# Tests of src/api/analyzer/signon: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/_signon_settings_emit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_signon_settings_emit_unified_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_command_test.cpp
)
