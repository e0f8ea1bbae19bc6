# Tests of src/api/analyzer/links: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chain_view_test.cpp
)
