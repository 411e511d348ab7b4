# `quarvel analyze` next to the DuckDB yardstick query, whole processes, on 8 cores and on one.
# DuckDB comes from PyPI for this benchmark only; the script leaves it out when it is missing.
# gen_trials and quarvel_cli are defined by other parts: refer to them by name.
if(TARGET quarvel_cli AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc)
  find_package(Python3 3.11 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME bench_analyze_vs_duckdb_smoke
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/analyze_vs_duckdb.py
                     --quarvel $<TARGET_FILE:quarvel_cli> --gen $<TARGET_FILE:gen_trials>
                     --count 2000 --runs 1 --workdir ${CMAKE_CURRENT_BINARY_DIR}/analyze_smoke)
    set_tests_properties(bench_analyze_vs_duckdb_smoke PROPERTIES LABELS bench)
  endif()
endif()
