# Tests of src/api/common: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/route_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/origin_sorter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/leaf_walker_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_finder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stdio_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arg_parse_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_headers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_semantics_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_config_test.cpp
)
