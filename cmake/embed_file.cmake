# quarvel_embed_file(<name> INPUT <file> HEADER <include path> FUNCTION <name>): compiles the
# bytes of <file> into quarvel_core as `std::string_view quarvel::<FUNCTION>()`, declared in
# <HEADER>, regenerated whenever the file changes (cmake/embed_text.cmake writes the source).
function(quarvel_embed_file name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;HEADER;FUNCTION" "")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.cc)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
            -DINPUT=${arg_INPUT}
            -DOUTPUT=${output}
            -DHEADER=${arg_HEADER}
            -DNAMESPACE=quarvel
            -DFUNCTION=${arg_FUNCTION}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${arg_INPUT} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${arg_INPUT}"
    VERBATIM)
  add_custom_target(quarvel_${name} DEPENDS ${output})
  add_dependencies(quarvel_core quarvel_${name})
  target_sources(quarvel_core PRIVATE ${output})
endfunction()
