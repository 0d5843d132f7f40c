# Reliability suites of the addon: several processes on one file, SIGKILL in the middle
# of writes and copies, concurrent copies, path bytes. Included from the addon's
# CMakeLists.txt after the orvo_icloud target; each file runs as its own test, against
# the built addon, in the same environment as the addon's other JavaScript suites (not
# in the fuzzing build, which runs only the fuzzers).
find_program(ORVO_NODE_EXECUTABLE node)
if(ORVO_NODE_EXECUTABLE AND NOT ORVO_FUZZ)
  set(orvo_reliability_env "ORVO_ICLOUD_ADDON=$<TARGET_FILE:orvo_icloud>")
  if(ORVO_SANITIZE)
    # Node itself is not instrumented: the sanitizer runtime must be loaded first, and
    # Node's own exit-time allocations are not leaks of ours.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE orvo_reliability_libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND orvo_reliability_env "LD_PRELOAD=${orvo_reliability_libasan}"
      "ASAN_OPTIONS=detect_leaks=0:detect_odr_violation=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  foreach(suite concurrent_write_read killed_writer concurrent_copy path_bytes)
    add_test(NAME orvo_icloud.reliability.${suite}
      COMMAND ${ORVO_NODE_EXECUTABLE} --test ${CMAKE_CURRENT_LIST_DIR}/${suite}.test.js
      WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(orvo_icloud.reliability.${suite} PROPERTIES
      ENVIRONMENT "${orvo_reliability_env}" TIMEOUT 300 LABELS reliability)
  endforeach()
endif()
