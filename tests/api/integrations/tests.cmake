# Tests of src/api/integrations: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/norvane_upload_test.cpp
)
