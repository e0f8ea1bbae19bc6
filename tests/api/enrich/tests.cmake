# Tests of src/api/enrich: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/brace_scanner_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_catalog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/type_catalog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_class_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_shape_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repo_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/merge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_field_scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_grouping_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_table_walk_test.cpp
)
