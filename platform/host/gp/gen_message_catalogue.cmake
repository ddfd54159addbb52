# Turns message_catalogue.txt into the C++ table of the host's messages.
#
#   cmake -DIN=<message_catalogue.txt> -DOUT=<file.cpp> -P gen_message_catalogue.cmake
#
# A line is a code, a tab, the type (error, warning or info), a tab and the
# text (escapes \t, \n, \\); lines starting with # and blank lines are
# skipped. A malformed line or a repeated code stops the build with the file
# and line named. Lines are cut with string(FIND), not read as a CMake list,
# which would split texts at ";" and mishandle "[" and "]".

if(NOT DEFINED IN OR NOT DEFINED OUT)
  message(FATAL_ERROR "gen_message_catalogue.cmake needs -DIN=<message_catalogue.txt> -DOUT=<file.cpp>")
endif()

function(_fail line_no what)
  message(FATAL_ERROR "${IN}:${line_no}: ${what}")
endfunction()

file(READ "${IN}" _rest)
string(REPLACE "\r\n" "\n" _rest "${_rest}")

set(_codes "")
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
  if(NOT _line MATCHES "^([0-9]+)\t(error|warning|info)\t(.*)$")
    _fail(${_line_no} "malformed line: expected a code, a tab, error/warning/info, a tab and the text")
  endif()
  set(_code "${CMAKE_MATCH_1}")
  set(_text "${CMAKE_MATCH_3}")

  # Codes are signed 32-bit; ten digits may already overflow.
  string(LENGTH "${_code}" _code_len)
  if(_code MATCHES "^0" OR _code_len GREATER 9)
    _fail(${_line_no} "code ${_code} is not a positive 32-bit number without leading zeros")
  endif()
  if(DEFINED _line_of_${_code})
    _fail(${_line_no} "code ${_code} repeats the entry of line ${_line_of_${_code}}")
  endif()
  if(_text STREQUAL "")
    _fail(${_line_no} "code ${_code} has an empty text")
  endif()
  if(_text MATCHES "\t")
    _fail(${_line_no} "code ${_code}: a tab in the text is written \\t")
  endif()
  string(REGEX REPLACE "\\\\[tn\\\\]" "" _unescaped "${_text}")
  if(_unescaped MATCHES "\\\\")
    _fail(${_line_no} "code ${_code}: unknown escape (only \\t, \\n and \\\\ are allowed)")
  endif()

  set(_line_of_${_code} ${_line_no})
  string(REPLACE "\"" "\\\"" _text_${_code} "${_text}")
  list(APPEND _codes ${_code})
endwhile()

if(NOT _codes)
  message(FATAL_ERROR "${IN}: no messages")
endif()
list(SORT _codes COMPARE NATURAL)

get_filename_component(_in_name "${IN}" NAME)
set(_src "// Generated from ${_in_name} by gen_message_catalogue.cmake at build time.\n")
string(APPEND _src "#include \"platform/host/gp/message_catalogue.h\"\n\n")
string(APPEND _src "namespace quor {\n\nnamespace {\n\nconstexpr HostMessage kMessages[] = {\n")
foreach(_code IN LISTS _codes)
  string(APPEND _src "    {${_code}, L\"${_text_${_code}}\"},\n")
endforeach()
string(APPEND _src "};\n\n}  // namespace\n\n")
string(APPEND _src "std::span<const HostMessage> HostMessages() { return kMessages; }\n\n")
string(APPEND _src "}  // namespace quor\n")

file(WRITE "${OUT}" "${_src}")
