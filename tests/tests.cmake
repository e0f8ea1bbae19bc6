# One test executable; each directory lists its own test files.
foreach(dir core api/common api/recorder api api/analyzer api/enrich
            api/integrations api/commands ui report pipeline scripts)
  include(${CMAKE_CURRENT_LIST_DIR}/${dir}/tests.cmake)
endforeach()
list(APPEND VEXLORIN_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxl_command_test.cpp)

add_executable(vexlorin_tests ${CMAKE_CURRENT_LIST_DIR}/support/temp_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/local_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/browser.cpp ${CMAKE_CURRENT_LIST_DIR}/support/trace_archives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/page_check.cpp ${CMAKE_CURRENT_LIST_DIR}/support/spa_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/sample_apps.cpp ${CMAKE_CURRENT_LIST_DIR}/support/sample_analysis.cpp
  ${VEXLORIN_TEST_SOURCES})
target_include_directories(vexlorin_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexlorin_tests PRIVATE vexlorin_core GTest::gtest GTest::gtest_main PkgConfig::LIBZIP)
target_compile_definitions(vexlorin_tests PRIVATE
  VXL_BINARY="$<TARGET_FILE:vxl>"
  VEXLORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VEXLORIN_BINARY_DIR="${CMAKE_BINARY_DIR}"
  VEXLORIN_TEST_PYTHON="${VEXLORIN_PYTHON_EXECUTABLE}"
  $<$<BOOL:${VEXLORIN_STATIC_VXL}>:VEXLORIN_STATIC_VXL>)
add_dependencies(vexlorin_tests vxl)
include(GoogleTest)
gtest_discover_tests(vexlorin_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "VEXLORIN_PYTHON=${VEXLORIN_PYTHON_EXECUTABLE}")
