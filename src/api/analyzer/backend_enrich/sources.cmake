# Sources of src/api/analyzer/backend_enrich (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
