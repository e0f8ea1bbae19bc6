# Sources of src/api/integrations (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/norvane_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/norvane_upload_http.cpp
)
