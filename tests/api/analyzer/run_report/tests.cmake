# Tests of src/api/analyzer/run_report: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/run_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_exchange_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_spool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_browser_test.cpp
)
