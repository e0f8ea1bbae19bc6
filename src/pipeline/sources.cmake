# Sources of src/pipeline (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/layer_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orchestrator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scaffold.cpp
)
