# Sources of src/api/analyzer/project (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/suite_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_layout_methodology.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_lint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_lint_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suite_lint_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/case_exporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/case_exporter_norvane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/case_exporter_command.cpp
)
