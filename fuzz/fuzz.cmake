# libFuzzer targets (clang only): configure a separate build with
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#         -DVEXLORIN_FUZZ=ON -DVEXLORIN_TESTS=OFF -DVEXLORIN_PYTHON_MODULE=OFF
# and run e.g. build-fuzz/fuzz_yaml_load -max_total_time=60 corpus-dir
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VEXLORIN_FUZZ needs clang (set CMAKE_CXX_COMPILER=clang++)")
endif()

set(VEXLORIN_FUZZ_SANITIZERS "-fsanitize=fuzzer-no-link,address,undefined")
target_compile_options(vexlorin_core PRIVATE ${VEXLORIN_FUZZ_SANITIZERS} -fno-sanitize-recover=undefined)
target_link_options(vexlorin_core INTERFACE -fsanitize=address,undefined)

# Every target has a seed corpus in fuzz/corpus/<target>/ and a dictionary in fuzz/dict/;
# scripts/fuzz runs each briefly.
set(VEXLORIN_FUZZ_TARGETS fuzz_json_loads fuzz_yaml_load fuzz_paste_request fuzz_java_reader
    fuzz_route_text fuzz_python_defs
    fuzz_trace_zip fuzz_skills_zip fuzz_intent_parse fuzz_feature_spec)
foreach(target ${VEXLORIN_FUZZ_TARGETS})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE vexlorin_core)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
