# Sources of src/api/common (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/stdio.cpp
)
