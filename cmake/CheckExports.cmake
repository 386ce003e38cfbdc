# Checks that a shared library exports only symbols of namespace
# Movra::World (classes, their vtables and type information).
# Usage: cmake -DNM=<nm> -DLIBRARY=<path> -P CheckExports.cmake
if(NOT NM OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<library> -P CheckExports.cmake")
endif()

execute_process(
  COMMAND ${NM} -D -C --defined-only ${LIBRARY}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}:\n${errors}")
endif()

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(count 0)
set(foreign "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  # "<address> <type> <name>": the name must be a member of Movra::World,
  # or the vtable, type information or a thunk of one of its classes.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ((vtable|VTT|typeinfo|typeinfo name|construction vtable) for |(virtual|non-virtual) thunk to )?Movra::World::")
    string(APPEND foreign "  ${line}\n")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports no symbols")
endif()
if(NOT foreign STREQUAL "")
  message(FATAL_ERROR "${LIBRARY} exports symbols outside Movra::World:\n${foreign}")
endif()
message(STATUS "${count} exported symbols, all in Movra::World")
