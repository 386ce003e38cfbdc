# Builds project/ (the core library's sources and ThreadTest.cpp under
# ThreadSanitizer) with the given clang, then runs the program: any report
# of the sanitizer, or a wrong result, fails the test.
#
# cmake -DCXX=... -DGENERATOR=... [-DMAKE_PROGRAM=...] -DPROJECT_DIR=...
#       -DSOURCE_DIR=... -DWORK_DIR=... [-DWARNINGS=...] -P RunThreadTest.cmake
foreach(var CXX GENERATOR PROJECT_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "RunThreadTest.cmake: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(make_program)
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
# Configured afresh only when the directory is new; the build brings it up
# to date with the sources.
if(NOT EXISTS ${WORK_DIR}/CMakeCache.txt)
  run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR} -G ${GENERATOR}
      ${make_program} -DCMAKE_CXX_COMPILER=${CXX}
      -DMOVRA_SOURCE_DIR=${SOURCE_DIR} "-DMOVRA_WARNINGS=${WARNINGS}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR} --parallel 4)
run(${CMAKE_COMMAND} -E env
    "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1"
    ${WORK_DIR}/MovraWorldThreadTest)
if(NOT run_output MATCHES "ok\n$")
  message(FATAL_ERROR "the thread test did not finish:\n${run_output}")
endif()
