# Sources of src/api/analyzer/contract (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/body_shape_guess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope_guess.cpp
)
