# The binding layer's own cost from Python: attribute reads, reprs, construction and the
# test_memory.py loops. Needs the module (QUARVEL_BUILD_MODULE=ON); runs against the build
# tree's module.
if(TARGET quarvel_module)
  find_package(Python3 3.11 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME bench_python_binding_smoke
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/python_binding.py
                     --runs 1 --scale 0.001)
    set_tests_properties(bench_python_binding_smoke PROPERTIES
                         LABELS bench
                         ENVIRONMENT "PYTHONPATH=$<TARGET_FILE_DIR:quarvel_module>")
  endif()
endif()
