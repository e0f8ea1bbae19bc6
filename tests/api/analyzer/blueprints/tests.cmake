# Tests of src/api/analyzer/blueprints: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_fields_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_lifecycle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planning_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_parts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer_test.cpp
)
