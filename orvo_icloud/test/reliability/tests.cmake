# Reliability suites of the addon: several processes on one file, SIGKILL in the middle
# of writes and copies, concurrent copies, path bytes. Included from the addon's
# CMakeLists.txt after the JavaScript suites; each file runs as its own test, against
# the built addon, in their environment `orvo_js_env` (sanitizer runtime included when
# sanitizing; not in the fuzzing build, which runs only the fuzzers).
if(ORVO_NODE_EXECUTABLE AND NOT ORVO_FUZZ)
  foreach(suite concurrent_write_read killed_writer concurrent_copy path_bytes)
    add_test(NAME orvo_icloud.reliability.${suite}
      COMMAND ${ORVO_NODE_EXECUTABLE} --test ${CMAKE_CURRENT_LIST_DIR}/${suite}.test.js
      WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(orvo_icloud.reliability.${suite} PROPERTIES
      ENVIRONMENT "${orvo_js_env}" TIMEOUT 300 LABELS reliability)
  endforeach()
endif()
