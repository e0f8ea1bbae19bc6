# Sources of src/api (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
