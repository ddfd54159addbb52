# Turns strings.txt into the C++ source of the module's string table.
#
#   cmake -DIN=<strings.txt> -DOUT=<file.cpp> -P gen_string_table.cmake
#
# A line is an id, a tab and the text (escapes \t, \n, \\); lines starting
# with # and blank lines are skipped. A malformed line, a repeated id or an
# id outside 3001-3536 stops the build with the file and line named.
# Lines are cut with string(FIND) rather than read as a CMake list, which
# would split texts at ";" and mishandle "[" and "]".

set(_first_id 3001)
set(_last_id 3536)

if(NOT DEFINED IN OR NOT DEFINED OUT)
  message(FATAL_ERROR "gen_string_table.cmake needs -DIN=<strings.txt> -DOUT=<file.cpp>")
endif()

function(_fail line_no what)
  message(FATAL_ERROR "${IN}:${line_no}: ${what}")
endfunction()

file(READ "${IN}" _rest)
string(REPLACE "\r\n" "\n" _rest "${_rest}")

set(_ids "")
set(_line_no 0)
while(NOT _rest STREQUAL "")
  string(FIND "${_rest}" "\n" _nl)
  if(_nl EQUAL -1)
    set(_line "${_rest}")
    set(_rest "")
  else()
    string(SUBSTRING "${_rest}" 0 ${_nl} _line)
    math(EXPR _next "${_nl} + 1")
    string(SUBSTRING "${_rest}" ${_next} -1 _rest)
  endif()
  math(EXPR _line_no "${_line_no} + 1")

  if(_line STREQUAL "" OR _line MATCHES "^#")
    continue()
  endif()
  if(NOT _line MATCHES "^([0-9]+)\t(.*)$")
    _fail(${_line_no} "malformed line: expected an id, a tab and the text")
  endif()
  set(_id "${CMAKE_MATCH_1}")
  set(_text "${CMAKE_MATCH_2}")

  string(LENGTH "${_id}" _id_len)
  if(_id MATCHES "^0")
    _fail(${_line_no} "id ${_id} has a leading zero")
  endif()
  if(_id_len GREATER 4 OR _id LESS _first_id OR _id GREATER _last_id)
    _fail(${_line_no} "id ${_id} is outside ${_first_id}-${_last_id}")
  endif()
  if(DEFINED _line_of_${_id})
    _fail(${_line_no} "id ${_id} repeats the entry of line ${_line_of_${_id}}")
  endif()
  if(_text STREQUAL "")
    _fail(${_line_no} "id ${_id} has an empty text")
  endif()
  if(_text MATCHES "\t")
    _fail(${_line_no} "id ${_id}: a tab in the text is written \\t")
  endif()
  # Every backslash must start one of the three escapes.
  string(REGEX REPLACE "\\\\[tn\\\\]" "" _unescaped "${_text}")
  if(_unescaped MATCHES "\\\\")
    _fail(${_line_no} "id ${_id}: unknown escape (only \\t, \\n and \\\\ are allowed)")
  endif()

  set(_line_of_${_id} ${_line_no})
  # The escapes mean the same in C++; only the quote needs one more.
  string(REPLACE "\"" "\\\"" _text_${_id} "${_text}")
  list(APPEND _ids ${_id})
endwhile()

list(SORT _ids COMPARE NATURAL)

get_filename_component(_in_name "${IN}" NAME)
set(_src "// Generated from ${_in_name} by gen_string_table.cmake at build time.\n")
string(APPEND _src "#include \"GPZUFunctions/resources/string_table.h\"\n\n")
string(APPEND _src "namespace gpzu {\n\n")
if(_ids)
  string(APPEND _src "namespace {\n\nconstexpr quor::StringResource kStrings[] = {\n")
  foreach(_id IN LISTS _ids)
    string(APPEND _src "    {${_id}, L\"${_text_${_id}}\"},\n")
  endforeach()
  string(APPEND _src "};\n\n}  // namespace\n\n")
  string(APPEND _src "std::span<const quor::StringResource> StringTable() { return kStrings; }\n")
else()
  string(APPEND _src "std::span<const quor::StringResource> StringTable() { return {}; }\n")
endif()
string(APPEND _src "\n}  // namespace gpzu\n")

file(WRITE "${OUT}" "${_src}")
