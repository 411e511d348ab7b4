# `quarvel prune-suite` as a whole process next to `quarvel analyze`, and the pruned dataset's
# writing next to loading it.
add_executable(prune_suite_bench ${CMAKE_CURRENT_LIST_DIR}/prune_suite_bench.cc)
target_link_libraries(prune_suite_bench PRIVATE quarvel_core)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc AND TARGET quarvel_cli)
  set(prune_smoke_file ${CMAKE_CURRENT_BINARY_DIR}/prune_smoke/trials.jsonl)
  add_test(NAME bench_prune_smoke
           COMMAND sh -c "mkdir -p \"$(dirname \"$3\")\" && \"$1\" --count 500 --tasks 50 --format jsonl --out \"$3\" >/dev/null && \"$2\" --quarvel \"$4\" --file \"$3\" --runs 1"
                   sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:prune_suite_bench> ${prune_smoke_file}
                   $<TARGET_FILE:quarvel_cli>)
  set_tests_properties(bench_prune_smoke PROPERTIES LABELS bench)
endif()
