# Pricing benchmarks: the cost formula and repricing of synthetic trials.
add_executable(pricing_bench ${CMAKE_CURRENT_LIST_DIR}/pricing_bench.cc)
target_link_libraries(pricing_bench PRIVATE quarvel_core)
add_test(NAME bench_pricing_smoke COMMAND pricing_bench --count 1000 --runs 1)
set_tests_properties(bench_pricing_smoke PROPERTIES LABELS bench)
