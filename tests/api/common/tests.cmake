# Tests of src/api/common: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/stdio_test.cpp
)
