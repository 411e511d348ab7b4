# Turns a text file into a C++ source file defining a function that returns the file's bytes
# as a std::string_view. Bytes are written as hexadecimal numbers, so line ends (CRLF
# included) and any character survive exactly.
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cc> -DHEADER=<include path> -DNAMESPACE=<ns>
#         -DFUNCTION=<name> -P embed_text.cmake
foreach(var INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Sixteen bytes per line keeps the generated file readable in a diff tool.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")

get_filename_component(input_name "${INPUT}" NAME)
set(content "// Generated from ${input_name} by cmake/embed_text.cmake; do not edit.
#include \"${HEADER}\"

#include <cstddef>

namespace ${NAMESPACE} {
namespace {

constexpr std::size_t kSize = ${byte_count};
const unsigned char kBytes[kSize + 1] = {
    ${bytes}0x00};

}  // namespace

std::string_view ${FUNCTION}() {
  return std::string_view(reinterpret_cast<const char*>(kBytes), kSize);
}

}  // namespace ${NAMESPACE}
")

# Rewrite only on change, so an unchanged catalog does not recompile anything.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
