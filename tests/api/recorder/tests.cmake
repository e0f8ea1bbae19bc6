# Tests of src/api/recorder: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/_normalize_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_capture_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_start_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_recorder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_views_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_display_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spa_recording_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_app_recording_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_tls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spill_test.cpp
)
