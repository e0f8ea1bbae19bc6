# Tests of src/api/commands: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
)
