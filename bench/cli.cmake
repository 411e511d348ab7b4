# `quarvel analyze` as a whole process, next to loading the same file.
add_executable(cli_bench ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cc)
target_link_libraries(cli_bench PRIVATE quarvel_core)

# gen_trials is defined by another bench part, possibly after this one: refer to it by name.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc AND TARGET quarvel_cli)
  set(cli_smoke_file ${CMAKE_CURRENT_BINARY_DIR}/cli_smoke/trials.jsonl)
  add_test(NAME bench_cli_smoke
           COMMAND sh -c "mkdir -p \"$(dirname \"$3\")\" && \"$1\" --count 500 --configs 5 --format jsonl --out \"$3\" >/dev/null && \"$2\" --quarvel \"$4\" --file \"$3\" --runs 1"
                   sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:cli_bench> ${cli_smoke_file}
                   $<TARGET_FILE:quarvel_cli>)
  set_tests_properties(bench_cli_smoke PROPERTIES LABELS bench)
endif()
