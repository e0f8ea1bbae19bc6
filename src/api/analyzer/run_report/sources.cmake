# Sources of src/api/analyzer/run_report (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/run_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_spool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_command.cpp
)
