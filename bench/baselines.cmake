# The baseline store: saving and fetching a large record next to loading its trials, the
# history walk, and the concurrent-save stress run (run by hand: baseline_stress).
add_executable(baseline_store_bench ${CMAKE_CURRENT_LIST_DIR}/baseline_store_bench.cc)
target_link_libraries(baseline_store_bench PRIVATE quarvel_core)
add_executable(baseline_stress ${CMAKE_CURRENT_LIST_DIR}/baseline_stress.cc)
target_link_libraries(baseline_stress PRIVATE quarvel_core)

# Tiny runs, so that CI notices when the benchmark or the stress driver breaks.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc)
  add_test(NAME bench_baseline_store_smoke
           COMMAND sh -c "\"$1\" --count 300 --out store_smoke.json >/dev/null && \"$2\" --file store_smoke.json --runs 1 --history 40 --records 4"
                   sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:baseline_store_bench>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(bench_baseline_store_smoke PROPERTIES LABELS bench)
endif()
add_test(NAME bench_baseline_stress_smoke COMMAND baseline_stress --writers 3 --rounds 2 --trials 5)
set_tests_properties(bench_baseline_stress_smoke PROPERTIES LABELS bench)
