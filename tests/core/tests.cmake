# Tests of src/core: ${CMAKE_CURRENT_LIST_DIR}/<module>_test.cpp
list(APPEND VEXLORIN_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_io_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/glob_match_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/markup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_words_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/executables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/charset_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_shallow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pyvalue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secrets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pysource_test.cpp
)
