# Runs `ctlhost --doc` and fails unless its output equals EXPECTED.
execute_process(COMMAND ${CTLHOST} --doc RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 50)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctlhost --doc exited with ${status}:\n${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  get_filename_component(name ${EXPECTED} NAME)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.generated "${out}")
  message(FATAL_ERROR "${EXPECTED} is not what `ctlhost --doc` prints now (written to "
    "${CMAKE_CURRENT_BINARY_DIR}/${name}.generated). After changing help strings, run:\n"
    "    build/bin/ctlhost --doc > docs/controls.md")
endif()
message(STATUS "docs/controls.md matches ctlhost --doc")
