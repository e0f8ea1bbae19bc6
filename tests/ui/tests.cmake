# Tests of src/ui: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/intents_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/intents_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/specs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_bootstrap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_commands_test.cpp
)
