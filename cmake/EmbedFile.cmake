# Writes a C++ source that defines a file's bytes as a std::string_view.
#
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DHEADER=<include path>
#         -DNAMESPACE=<ns> -DNAME=<constant> -P EmbedFile.cmake
#
# The bytes become \x escapes in string literals, so the constant is
# initialised at compile time and every byte survives unchanged.
foreach(var INPUT OUTPUT HEADER NAMESPACE NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedFile.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)

set(body "")
set(line_hex 64)
set(offset 0)
while(offset LESS hex_length)
  string(SUBSTRING "${hex}" ${offset} ${line_hex} chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
  string(APPEND body "    \"${chunk}\"\n")
  math(EXPR offset "${offset} + ${line_hex}")
endwhile()
if(body STREQUAL "")
  set(body "    \"\"\n")
endif()

get_filename_component(input_name "${INPUT}" NAME)
set(source "// Generated from ${input_name} by EmbedFile.cmake; edit that file instead.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

constexpr char kBytes[] =
${body};

}  // namespace

const std::string_view ${NAME}{kBytes, sizeof kBytes - 1};

}  // namespace ${NAMESPACE}
")

file(WRITE "${OUTPUT}" "${source}")
