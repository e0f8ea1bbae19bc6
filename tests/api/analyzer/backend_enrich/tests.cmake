# Tests of src/api/analyzer/backend_enrich: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
)
