# `quarvel analyze` on many configurations: peak memory against the output and the input.
add_executable(analyze_memory_bench ${CMAKE_CURRENT_LIST_DIR}/analyze_memory_bench.cc)
target_link_libraries(analyze_memory_bench PRIVATE quarvel_core)

if(TARGET quarvel_cli)
  set(analyze_memory_smoke_file ${CMAKE_CURRENT_BINARY_DIR}/analyze_memory_smoke.json)
  add_test(NAME bench_analyze_memory_smoke_data
           COMMAND analyze_memory_bench write --configs 2000 --out ${analyze_memory_smoke_file})
  add_test(NAME bench_analyze_memory_smoke
           COMMAND analyze_memory_bench --quarvel $<TARGET_FILE:quarvel_cli>
                   --file ${analyze_memory_smoke_file})
  set_tests_properties(bench_analyze_memory_smoke_data PROPERTIES
                       LABELS bench FIXTURES_SETUP bench_analyze_memory_smoke_data)
  set_tests_properties(bench_analyze_memory_smoke PROPERTIES
                       LABELS bench FIXTURES_REQUIRED bench_analyze_memory_smoke_data)
endif()
