# Sources of src/core (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
)
