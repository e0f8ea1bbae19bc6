# Sources of src/api/commands (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
