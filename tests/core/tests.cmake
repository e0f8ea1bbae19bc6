# Tests of src/core: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secrets_test.cpp
)
