# Sources of src/ui (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/intents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/intents_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/intents_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/specs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_bootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_commands.cpp
)
