# Sources of src/api/enrich (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/brace_scanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brace_scanner_annotations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brace_scanner_decls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_catalog_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_catalog_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_catalog_constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/type_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/type_catalog_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_class_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_class_reader_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_shape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repo_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/merge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/merge_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_field_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_grouping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_table_walk.cpp
)
