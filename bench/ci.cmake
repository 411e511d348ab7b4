# `quarvel ci` with an auto baseline of the same size on the baselines branch, next to
# `quarvel analyze` of the same file.
add_executable(ci_bench ${CMAKE_CURRENT_LIST_DIR}/ci_bench.cc)
target_link_libraries(ci_bench PRIVATE quarvel_core)

# One tiny run, so that CI notices when the command or the benchmark breaks.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc AND TARGET quarvel_cli)
  add_test(NAME bench_ci_smoke
           COMMAND sh -c "\"$1\" --count 500 --configs 5 --out ci_smoke.json >/dev/null && \"$2\" --quarvel \"$3\" --file ci_smoke.json --runs 1"
                   sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:ci_bench> $<TARGET_FILE:quarvel_cli>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(bench_ci_smoke PROPERTIES LABELS bench)
endif()
