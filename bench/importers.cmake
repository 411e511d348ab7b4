# Loading other tools' exports next to the native trial format, on generated files.
add_executable(importers_bench ${CMAKE_CURRENT_LIST_DIR}/importers_bench.cc)
target_link_libraries(importers_bench PRIVATE quarvel_core)

# One tiny run per format, so that CI notices when the generator or an importer breaks.
set(importers_smoke_dir ${CMAKE_CURRENT_BINARY_DIR}/importers_smoke)
file(MAKE_DIRECTORY ${importers_smoke_dir})
foreach(format promptfoo braintrust deepeval csv langsmith opentelemetry)
  add_test(NAME bench_importers_smoke_${format}
           COMMAND importers_bench --format ${format} --size-mb 0.05 --runs 1
                   --dir ${importers_smoke_dir})
  set_tests_properties(bench_importers_smoke_${format} PROPERTIES LABELS bench)
endforeach()
