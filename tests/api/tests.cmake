# Tests of src/api: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
)
