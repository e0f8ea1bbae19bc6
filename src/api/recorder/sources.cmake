# Sources of src/api/recorder (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/_normalize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spill.cpp
)
