# Watching a results file with the early-stop monitor, against loading the same file.
add_executable(watch_bench ${CMAKE_CURRENT_LIST_DIR}/watch_bench.cc)
target_link_libraries(watch_bench PRIVATE quarvel_core)

add_test(NAME bench_watch_smoke
         COMMAND sh -c "\"$1\" --count 500 --configs 1 --format jsonl --out watch_smoke.jsonl >/dev/null && \"$2\" --file watch_smoke.jsonl --runs 1 --polls 7"
                 sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:watch_bench>
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(bench_watch_smoke PROPERTIES LABELS bench)
