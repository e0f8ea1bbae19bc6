# Sources of src/api/analyzer/links (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chain_view.cpp
)
