# Benchmarks: plain timing programs over generated inputs, built with -DVEXLORIN_BENCH=ON and run
# by hand (not part of CI).
add_executable(db_bench ${CMAKE_CURRENT_LIST_DIR}/db_bench.cpp)
target_link_libraries(db_bench PRIVATE vexlorin_core)
add_executable(vexlorin_bench_common ${CMAKE_CURRENT_LIST_DIR}/common_bench.cpp)
target_link_libraries(vexlorin_bench_common PRIVATE vexlorin_core)
add_executable(envelope_guess_bench ${CMAKE_CURRENT_LIST_DIR}/envelope_guess_bench.cpp)
target_link_libraries(envelope_guess_bench PRIVATE vexlorin_core)
add_executable(linkage_finder_bench ${CMAKE_CURRENT_LIST_DIR}/linkage_finder_bench.cpp)
target_link_libraries(linkage_finder_bench PRIVATE vexlorin_core)
add_executable(live_capture_bench ${CMAKE_CURRENT_LIST_DIR}/live_capture_bench.cpp)
target_link_libraries(live_capture_bench PRIVATE vexlorin_core)
add_executable(_blueprint_parts_bench ${CMAKE_CURRENT_LIST_DIR}/_blueprint_parts_bench.cpp)
target_link_libraries(_blueprint_parts_bench PRIVATE vexlorin_core)
