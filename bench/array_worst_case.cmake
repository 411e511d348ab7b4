# The array reader's worst cases (elements full of element-like objects) and the plain layouts, read in
# stretches and through a pipe on one thread, whole processes; load_trials too when the module
# is built. gen_trials and quarvel_cli are defined by other parts: refer to them by name.
if(TARGET quarvel_cli AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc)
  find_package(Python3 3.11 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(worst_case_load_options)
    if(TARGET quarvel_module)
      set(worst_case_load_options --load-elements 3)
    endif()
    add_test(NAME bench_array_worst_case_smoke
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/array_worst_case.py
                     --quarvel $<TARGET_FILE:quarvel_cli> --gen $<TARGET_FILE:gen_trials>
                     --elements 2,3 --history 50 --scale 0.002 --layouts minified,aligned --count 300
                     --runs 1 ${worst_case_load_options}
                     --workdir ${CMAKE_CURRENT_BINARY_DIR}/worst_case_smoke)
    set_tests_properties(bench_array_worst_case_smoke PROPERTIES
                         LABELS bench
                         ENVIRONMENT "PYTHONPATH=$<$<TARGET_EXISTS:quarvel_module>:$<TARGET_FILE_DIR:quarvel_module>>")
  endif()
endif()
