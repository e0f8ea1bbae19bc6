# Tests of src/api/analyzer, one folder per room; end-to-end checks across rooms stay here.
include(${CMAKE_CURRENT_LIST_DIR}/contract/tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/signon/tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/blueprints/tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/links/tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sessions/tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/run_report/tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/project/tests.cmake)
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/spa_admin_analysis_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_app_analysis_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_app_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_app_patterns_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_app_sessions_test.cpp
)
