# Sources of src/api/integrations (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
