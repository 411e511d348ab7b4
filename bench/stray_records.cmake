# `quarvel analyze` of native arrays with records that hold no trial (one heartbeat, half log
# records) beside the same array without them, on several threads and on one.
add_executable(stray_records_bench ${CMAKE_CURRENT_LIST_DIR}/stray_records_bench.cc)
target_link_libraries(stray_records_bench PRIVATE quarvel_core)

# One tiny run, so that CI notices when the loader or the benchmark breaks. gen_trials and
# quarvel_cli are defined by other parts: refer to them by name.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc AND TARGET quarvel_cli)
  add_test(NAME bench_stray_records_smoke
           COMMAND sh -c "\"$1\" --count 500 --out strays_clean.json >/dev/null && \"$1\" --count 500 --heartbeats 1 --out strays_heartbeat.json >/dev/null && \"$1\" --count 500 --log-every 1 --out strays_logs.json >/dev/null && \"$2\" --quarvel \"$3\" --file strays_clean.json --file strays_heartbeat.json --file strays_logs.json --runs 1"
                   sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:stray_records_bench>
                   $<TARGET_FILE:quarvel_cli>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(bench_stray_records_smoke PROPERTIES LABELS bench)
endif()
