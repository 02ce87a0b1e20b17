# Runs one fuzz target for SECONDS seconds on a fresh seed corpus that the
# target writes itself; any crash or sanitizer report fails the test.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VESMARA_FUZZ_SEEDS=${WORK}/corpus
          ${TARGET} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} found a fault (exit ${rc}); the input is in ${WORK}/artifacts")
endif()
