# Each directory lists its own sources; add a module's .cpp to its directory's file.
list(APPEND VEXLORIN_SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxl_command.cpp)
foreach(dir core api/common api/recorder api api/analyzer api/enrich
            api/integrations api/commands ui report pipeline)
  include(${CMAKE_CURRENT_LIST_DIR}/${dir}/sources.cmake)
endforeach()
