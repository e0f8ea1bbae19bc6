# Tests of src/api/analyzer: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/body_shape_guess_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope_guess_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_signon_settings_emit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_fields_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_lifecycle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planning_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_parts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chain_view_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/baseline_compare_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_roster_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_audit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_exchange_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_page_browser_test.cpp
)
