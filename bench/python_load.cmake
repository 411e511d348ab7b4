# load_trials and ParetoOptimizer.compute from Python, next to the json module route. Needs the
# module (QUARVEL_BUILD_MODULE=ON); the script runs against the build tree's module.
# gen_trials is defined by another bench part: refer to it by name.
if(TARGET quarvel_module AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc)
  find_package(Python3 3.11 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME bench_python_load_smoke
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/python_load.py
                     --gen $<TARGET_FILE:gen_trials> --count 500 --runs 1
                     --workdir ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(bench_python_load_smoke PROPERTIES
                         LABELS bench
                         ENVIRONMENT "PYTHONPATH=$<TARGET_FILE_DIR:quarvel_module>")
    add_test(NAME bench_python_load_layouts_smoke
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/python_load.py
                     --gen $<TARGET_FILE:gen_trials> --count 500 --runs 1
                     --layouts jsonl,trailing,leading,aligned,minified,pretty
                     --workdir ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(bench_python_load_layouts_smoke PROPERTIES
                         LABELS bench
                         ENVIRONMENT "PYTHONPATH=$<TARGET_FILE_DIR:quarvel_module>")
  endif()
endif()
