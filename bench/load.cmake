# Loading trial files next to the JSON reader alone on the same file.
add_executable(load_trials_bench ${CMAKE_CURRENT_LIST_DIR}/load_trials_bench.cc)
target_link_libraries(load_trials_bench PRIVATE quarvel_core)

# One tiny run per file form, so that CI notices when the loader or the benchmark breaks.
foreach(form json jsonl)
  add_test(NAME bench_load_smoke_${form}
           COMMAND sh -c "\"$1\" --count 500 --steps 1 --format ${form} --out load_smoke.${form} >/dev/null && \"$2\" --file load_smoke.${form} --runs 1"
                   sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:load_trials_bench>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(bench_load_smoke_${form} PROPERTIES LABELS bench)
endforeach()
