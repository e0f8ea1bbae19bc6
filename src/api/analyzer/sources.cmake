# src/api/analyzer is laid out in rooms by concern; each lists its own sources.
include(${CMAKE_CURRENT_LIST_DIR}/contract/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/signon/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/blueprints/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/links/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sessions/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/run_report/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/project/sources.cmake)
