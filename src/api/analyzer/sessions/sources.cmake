# Sources of src/api/analyzer/sessions (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/baseline_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/baseline_compare_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_roster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_audit.cpp
)
