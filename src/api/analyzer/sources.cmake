# Sources of src/api/analyzer (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
