# Tests of src/api: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/api_router_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_tree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp_server_loop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp_server_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_only_commands_test.cpp
)
