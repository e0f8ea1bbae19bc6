# Tests of scripts/: ${CMAKE_CURRENT_LIST_DIR}/<script>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
)
