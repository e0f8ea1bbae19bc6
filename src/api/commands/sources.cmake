# Sources of src/api/commands (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/addon_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ca_trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upgrade.cpp
)
