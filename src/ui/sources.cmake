# Sources of src/ui (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
