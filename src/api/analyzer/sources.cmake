# Sources of src/api/analyzer (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/body_shape_guess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope_guess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_signon_settings_emit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linkage_finder_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_recognize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signon_probe_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_parts_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/baseline_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/baseline_compare_command.cpp
)
