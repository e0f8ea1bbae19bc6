# Sources of src/api (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/analyze_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp_server_recording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp_server_tools.cpp
)
