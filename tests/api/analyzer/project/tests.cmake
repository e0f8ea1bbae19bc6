# Tests of src/api/analyzer/project: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/case_exporter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/case_exporter_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_layout_methodology_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_lint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_lint_command_test.cpp
)
