# Compiles one snippet that defines an attribute from a member of type MEMBER
# with value kind KIND, in a host derived from BASE, and checks the outcome:
# a failure whose output holds EXPECTED, or success when EXPECTED is empty.
set(source [=[
#include <World/MovraWorld.h>

#include <cstdint>
#include <ctime>

using namespace Movra::World;

struct TPlain {};

struct THost : public @BASE@ {
  using TMember = @MEMBER@;
  TMember member{};
};

void Define(TClass& cls) {
  cls.AddAttribute(1, "member", @KIND@, &THost::member);
}
]=])
string(CONFIGURE "${source}" source @ONLY)
file(WRITE "${SNIPPET}" "${source}")

execute_process(
  COMMAND "${CXX}" -std=c++17 -fsyntax-only "-I${INCLUDE_DIR}" "${SNIPPET}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(EXPECTED STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SNIPPET} should compile:\n${output}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${SNIPPET} compiled; it should fail with \"${EXPECTED}\"")
endif()
string(FIND "${output}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR
    "${SNIPPET} failed without the message \"${EXPECTED}\":\n${output}")
endif()
