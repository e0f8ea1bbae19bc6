# Sources of src/api/recorder (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
