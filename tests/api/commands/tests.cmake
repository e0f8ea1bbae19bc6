# Tests of src/api/commands: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/addon_setup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ca_trust_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/init_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_runtime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upgrade_test.cpp
)
