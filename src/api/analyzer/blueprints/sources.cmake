# Sources of src/api/analyzer/blueprints (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_facts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_parts_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blueprint_writer_command.cpp
)
