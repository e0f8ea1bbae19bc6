# Tests of src/api/analyzer/contract: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/body_shape_guess_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope_guess_test.cpp
)
