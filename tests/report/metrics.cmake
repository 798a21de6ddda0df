# The metrics files for logs/metrics.log (outages at its start, in its middle and at its end,
# and a clock that steps back), whole, against golden/metrics.prom and golden/metrics.om; where
# PROMTOOL is given, Prometheus' own checker finds nothing in the snapshot and its block builder
# takes the history.
#   cmake -DREPORT=<command, words joined by |> [-DPROMTOOL=<promtool>] -DSOURCE=<this folder>
#         -DWORK=<scratch folder> -P metrics.cmake
string(REPLACE "|" ";" report "${REPORT}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${report} --tz UTC --prom ${WORK}/metrics.prom --openmetrics ${WORK}/metrics.om
                        ${SOURCE}/logs/metrics.log
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vakto-report ended with ${status}")
endif()
foreach(kind prom om)
  file(READ ${WORK}/metrics.${kind} actual)
  file(READ ${SOURCE}/golden/metrics.${kind} expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${WORK}/metrics.${kind} differs from golden/metrics.${kind}:\n${actual}")
  endif()
endforeach()
file(GLOB left ${WORK}/*.tmp)
if(left)
  message(FATAL_ERROR "temporary files left behind: ${left}")
endif()

if(PROMTOOL)
  execute_process(COMMAND ${PROMTOOL} check metrics INPUT_FILE ${WORK}/metrics.prom
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "promtool check metrics (${status}):\n${out}${err}")
  endif()
  execute_process(COMMAND ${PROMTOOL} tsdb create-blocks-from openmetrics ${WORK}/metrics.om
                          ${WORK}/blocks
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "NUM SAMPLES")
    message(FATAL_ERROR "promtool tsdb create-blocks-from openmetrics (${status}):\n${out}${err}")
  endif()
endif()
