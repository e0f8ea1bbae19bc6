# Tests of src/api/common: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/route_text_test.cpp
)
