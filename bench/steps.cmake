# Step analysis and step cost decomposition against the loading of the same trials.
add_executable(step_analysis_bench ${CMAKE_CURRENT_LIST_DIR}/step_analysis_bench.cc)
target_link_libraries(step_analysis_bench PRIVATE quarvel_core)

# The smoke run needs the shared generator, which another part of bench/ defines; look for it
# once every part has been read. The generated file stays in the build tree.
function(quarvel_add_steps_smoke)
  if(NOT TARGET gen_trials)
    message(STATUS "bench_steps_smoke: no gen_trials target, smoke run left out")
    return()
  endif()
  set(data ${CMAKE_CURRENT_BINARY_DIR}/steps_smoke_trials.json)
  add_test(NAME bench_steps_smoke_data
           COMMAND gen_trials --count 200 --steps 5 --models 10 --out ${data})
  add_test(NAME bench_steps_smoke COMMAND step_analysis_bench ${data} --runs 1)
  set_tests_properties(bench_steps_smoke_data PROPERTIES
                       LABELS bench FIXTURES_SETUP bench_steps_smoke_data)
  set_tests_properties(bench_steps_smoke PROPERTIES
                       LABELS bench FIXTURES_REQUIRED bench_steps_smoke_data)
endfunction()
cmake_language(DEFER CALL quarvel_add_steps_smoke)
