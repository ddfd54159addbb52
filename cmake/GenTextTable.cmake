# Turns a tab-separated text table into the C++ source of a constant array.
#
#   cmake -DIN=<table.txt> -DOUT=<file.cpp> -DKIND=strings|messages -P GenTextTable.cmake
#
# strings:  id, a tab, the text; ids 3001-3536 (the module's string table)
# messages: code, a tab, error|warning|info, a tab, the text (the host's
#           message catalogue)
#
# Escapes in texts: \t, \n, \\. Lines starting with # and blank lines are
# skipped. A malformed line, a repeated or out-of-range id stops the build
# with the file and line named. Lines are cut with string(FIND) rather than
# read as a CMake list, which would split texts at ";" and mishandle "[" and
# "]".

if(NOT DEFINED IN OR NOT DEFINED OUT OR NOT DEFINED KIND)
  message(FATAL_ERROR "GenTextTable.cmake needs -DIN=<table.txt> -DOUT=<file.cpp> -DKIND=strings|messages")
endif()

if(KIND STREQUAL "strings")
  set(_line_re "^([0-9]+)\t(.*)$")
  set(_line_shape "an id, a tab and the text")
  set(_text_group 2)
  set(_what "id")
  set(_first_id 3001)
  set(_last_id 3536)
  set(_allow_empty_table TRUE)
  set(_include "GPZUFunctions/resources/string_table.h")
  set(_namespace "gpzu")
  set(_entry "quor::StringResource")
  set(_function "StringTable")
elseif(KIND STREQUAL "messages")
  set(_line_re "^([0-9]+)\t(error|warning|info)\t(.*)$")
  set(_line_shape "a code, a tab, error/warning/info, a tab and the text")
  set(_text_group 3)
  set(_what "code")
  set(_first_id 1)
  set(_last_id 999999999)  # signed 32-bit codes; ten digits may overflow
  set(_allow_empty_table FALSE)
  set(_include "platform/host/gp/message_catalogue.h")
  set(_namespace "quor")
  set(_entry "HostMessage")
  set(_function "HostMessages")
else()
  message(FATAL_ERROR "GenTextTable.cmake: unknown KIND '${KIND}'")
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
  if(NOT _line MATCHES "${_line_re}")
    _fail(${_line_no} "malformed line: expected ${_line_shape}")
  endif()
  set(_id "${CMAKE_MATCH_1}")
  set(_text "${CMAKE_MATCH_${_text_group}}")

  string(LENGTH "${_id}" _id_len)
  if(_id MATCHES "^0")
    _fail(${_line_no} "${_what} ${_id} has a leading zero")
  endif()
  if(_id_len GREATER 9 OR _id LESS _first_id OR _id GREATER _last_id)
    _fail(${_line_no} "${_what} ${_id} is outside ${_first_id}-${_last_id}")
  endif()
  if(DEFINED _line_of_${_id})
    _fail(${_line_no} "${_what} ${_id} repeats the entry of line ${_line_of_${_id}}")
  endif()
  if(_text STREQUAL "")
    _fail(${_line_no} "${_what} ${_id} has an empty text")
  endif()
  if(_text MATCHES "\t")
    _fail(${_line_no} "${_what} ${_id}: a tab in the text is written \\t")
  endif()
  # Every backslash must start one of the three escapes.
  string(REGEX REPLACE "\\\\[tn\\\\]" "" _unescaped "${_text}")
  if(_unescaped MATCHES "\\\\")
    _fail(${_line_no} "${_what} ${_id}: unknown escape (only \\t, \\n and \\\\ are allowed)")
  endif()

  set(_line_of_${_id} ${_line_no})
  # The escapes mean the same in C++; only the quote needs one more.
  string(REPLACE "\"" "\\\"" _text_${_id} "${_text}")
  list(APPEND _ids ${_id})
endwhile()

if(NOT _ids AND NOT _allow_empty_table)
  message(FATAL_ERROR "${IN}: the table is empty")
endif()
list(SORT _ids COMPARE NATURAL)

get_filename_component(_in_name "${IN}" NAME)
set(_src "// Generated from ${_in_name} by GenTextTable.cmake at build time.\n")
string(APPEND _src "#include \"${_include}\"\n\n")
string(APPEND _src "namespace ${_namespace} {\n\n")
if(_ids)
  string(APPEND _src "namespace {\n\nconstexpr ${_entry} kEntries[] = {\n")
  foreach(_id IN LISTS _ids)
    string(APPEND _src "    {${_id}, L\"${_text_${_id}}\"},\n")
  endforeach()
  string(APPEND _src "};\n\n}  // namespace\n\n")
  string(APPEND _src "std::span<const ${_entry}> ${_function}() { return kEntries; }\n")
else()
  string(APPEND _src "std::span<const ${_entry}> ${_function}() { return {}; }\n")
endif()
string(APPEND _src "\n}  // namespace ${_namespace}\n")

file(WRITE "${OUT}" "${_src}")
