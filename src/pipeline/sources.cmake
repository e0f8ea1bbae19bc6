# Sources of src/pipeline (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
