# The synthetic trial generator (shared by the benchmarks) and the JSON reader benchmark, with
# simdjson's DOM parser as its yardstick when Debian's libsimdjson-dev is installed.
add_executable(gen_trials ${CMAKE_CURRENT_LIST_DIR}/gen_trials.cc)
target_link_libraries(gen_trials PRIVATE quarvel_core)

add_executable(json_reader_bench ${CMAKE_CURRENT_LIST_DIR}/json_reader_bench.cc)
target_link_libraries(json_reader_bench PRIVATE quarvel_core)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type_upper)
target_compile_definitions(json_reader_bench PRIVATE
  "QUARVEL_BENCH_BUILD=\"${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${CMAKE_BUILD_TYPE} ${CMAKE_CXX_FLAGS_${build_type_upper}} -ffp-contract=off\"")
find_package(simdjson QUIET)
if(simdjson_FOUND)
  target_link_libraries(json_reader_bench PRIVATE simdjson::simdjson)
  target_compile_definitions(json_reader_bench PRIVATE QUARVEL_HAVE_SIMDJSON)
else()
  message(STATUS "simdjson not found: json_reader_bench runs without its yardstick")
endif()

# One tiny run, so that CI notices when the generator or the benchmark breaks.
add_test(NAME bench_json_smoke
         COMMAND sh -c "\"$1\" --count 2000 --steps 2 --out json_smoke.json >/dev/null && \"$2\" json_smoke.json --runs 1"
                 sh $<TARGET_FILE:gen_trials> $<TARGET_FILE:json_reader_bench>
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(bench_json_smoke PROPERTIES LABELS bench)
