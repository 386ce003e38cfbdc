# Compiles the case SNIPPET and checks the outcome its first line names:
# "// compiles", or "// refused: <message>", a failure whose output holds
# the message.
file(STRINGS "${SNIPPET}" first LIMIT_COUNT 1)
if(first MATCHES "^// refused: (.+)$")
  set(expected "${CMAKE_MATCH_1}")
elseif(first STREQUAL "// compiles")
  set(expected "")
else()
  message(FATAL_ERROR "${SNIPPET}: the first line says neither \"// compiles\" nor \"// refused: ...\"")
endif()

execute_process(
  COMMAND "${CXX}" -std=c++17 -fsyntax-only "-I${INCLUDE_DIR}" "${SNIPPET}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(expected STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SNIPPET} should compile:\n${output}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${SNIPPET} compiled; it should fail with \"${expected}\"")
endif()
string(FIND "${output}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR
    "${SNIPPET} failed without the message \"${expected}\":\n${output}")
endif()
