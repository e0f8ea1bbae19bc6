# Tests of src/report: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/outcome_hook_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traceability_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/combined_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_outcome_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_outcome_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_pages_browser_test.cpp
)
