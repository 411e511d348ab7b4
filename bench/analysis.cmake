# Frontier analysis and paired comparison, against the loading of the same trials.
add_executable(analysis_bench ${CMAKE_CURRENT_LIST_DIR}/analysis_bench.cc)
target_link_libraries(analysis_bench PRIVATE quarvel_core)

set(analysis_smoke_data ${CMAKE_CURRENT_BINARY_DIR}/analysis_smoke_trials.json)
add_test(NAME bench_analysis_smoke_data
         COMMAND analysis_bench write --count 500 --configs 5 --out ${analysis_smoke_data})
add_test(NAME bench_analysis_smoke_load
         COMMAND analysis_bench load --count 500 --configs 5 --file ${analysis_smoke_data} --runs 1)
add_test(NAME bench_analysis_smoke
         COMMAND analysis_bench frontier --count 500 --configs 5 --runs 1)
add_test(NAME bench_analysis_smoke_paired
         COMMAND analysis_bench paired --tasks 50 --resamples 20 --runs 1)
set_tests_properties(bench_analysis_smoke_data PROPERTIES
                     LABELS bench FIXTURES_SETUP bench_analysis_smoke_data)
set_tests_properties(bench_analysis_smoke_load PROPERTIES
                     LABELS bench FIXTURES_REQUIRED bench_analysis_smoke_data)
set_tests_properties(bench_analysis_smoke bench_analysis_smoke_paired PROPERTIES LABELS bench)
