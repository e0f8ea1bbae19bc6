# Sources of src/api/common (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
