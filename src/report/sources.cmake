# Sources of src/report (paths relative to this file)
list(APPEND VEXLORIN_SOURCES
)
