# Benchmarks: plain timing programs over generated inputs, built with -DVEXLORIN_BENCH=ON and run
# by hand (not part of CI).
add_executable(db_bench ${CMAKE_CURRENT_LIST_DIR}/db_bench.cpp)
target_link_libraries(db_bench PRIVATE vexlorin_core)
