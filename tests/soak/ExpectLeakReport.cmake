# Runs ctlhost on the leak probe and checks that the leak checker of the
# build reported the probe's block: exit status not 0 and the report naming
# soak_leak.
execute_process(COMMAND ${CTLHOST} ${SCRIPT} ${PROBE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 50)
if(status EQUAL 0)
  message(FATAL_ERROR "the leak went unreported (exit 0)\nstdout:\n${out}\nstderr:\n${err}")
endif()
foreach(marker "LeakSanitizer: detected memory leaks" "4000 byte(s)" "soak_leak")
  string(FIND "${err}" "${marker}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the report lacks \"${marker}\" (exit ${status})\nstderr:\n${err}")
  endif()
endforeach()
message(STATUS "leak reported, exit ${status}")
