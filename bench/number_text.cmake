# Number text: format_js_number, format_fixed and the readers against std::to_chars/from_chars.
add_executable(number_text_bench ${CMAKE_CURRENT_LIST_DIR}/number_text_bench.cc)
target_link_libraries(number_text_bench PRIVATE quarvel_core)

add_test(NAME bench_number_text_smoke COMMAND number_text_bench --count 1000 --runs 1)
set_tests_properties(bench_number_text_smoke PROPERTIES LABELS bench)
