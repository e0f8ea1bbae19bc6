# Sources of src/api/common (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/route_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/origin_sorter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/leaf_walker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_finder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stdio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arg_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_semantics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_config.cpp
)
