# Sources of src/api/analyzer (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/_signon_settings_emit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_login_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/_blueprint_variants_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planning.cpp
)
