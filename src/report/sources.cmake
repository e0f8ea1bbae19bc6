# Sources of src/report (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/timeline_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline_reader_wording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traceability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/combined_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/combined_page_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_outcome_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_outcome_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_outcome_command.cpp
)
