# The golden files of --compare: logs/compare/{gw,router,far}.log read as three series; their
# text, JSON and CSV compared whole with golden/compare.*, line ends as LF.
#   cmake -DREPORT=<command, words joined by |> -DSOURCE=<this folder> -DWORK=<scratch folder>
#         -P golden_compare.cmake
string(REPLACE "|" ";" report "${REPORT}")
file(MAKE_DIRECTORY ${WORK})
set(logs gw.log router.log far.log)

function(expect_same what actual)
  file(READ ${SOURCE}/golden/compare.${what} expected)
  string(REPLACE "\r\n" "\n" expected "${expected}")
  string(REPLACE "\r\n" "\n" actual "${actual}")
  if(NOT actual STREQUAL expected)
    file(WRITE ${WORK}/compare.${what}.actual "${actual}")
    message(FATAL_ERROR "compare.${what} differs:\n--- got\n${actual}--- expected\n${expected}---\n"
                        "(got kept in ${WORK}/compare.${what}.actual)")
  endif()
endfunction()

function(run)
  execute_process(COMMAND ${report} --compare ${ARGN} ${logs}
                  WORKING_DIRECTORY ${SOURCE}/logs/compare
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "vakto-report --compare ${ARGN} ended with ${status}:\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(--csv ${WORK}/compare.csv)
expect_same(txt "${out}")
file(READ ${WORK}/compare.csv csv)
expect_same(csv "${csv}")
run(--json)
expect_same(json "${out}")
