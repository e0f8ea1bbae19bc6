# Tests of src/pipeline: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/main_road_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orchestrator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/two_layer_run_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_layer_loop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unified_loop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unified_loop_sample_apps_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scaffold_test.cpp
)
