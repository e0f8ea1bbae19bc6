# Tests of src/api/analyzer/sessions: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/baseline_compare_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_roster_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_audit_test.cpp
)
