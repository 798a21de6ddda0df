# One golden-file case: runs vakto-report on logs/<CASE>.log and compares its text, JSON, CSV
# and standard error with golden/<CASE>.*, whole. The same log with CR LF line ends must give
# the same output. Output line ends are compared as LF, so a Windows build passes as well.
#   cmake -DREPORT=<command, words joined by |> -DCASE=<name> -DSOURCE=<this folder>
#         -DWORK=<scratch folder> -P golden.cmake
string(REPLACE "|" ";" report "${REPORT}")
file(MAKE_DIRECTORY ${WORK})

function(read_lf path out)
  file(READ ${path} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect_same what actual golden)
  read_lf(${golden} expected)
  if(NOT actual STREQUAL expected)
    file(WRITE ${WORK}/${CASE}.${what}.actual "${actual}")
    message(FATAL_ERROR "${CASE} ${what} differs from ${golden}:\n--- got\n${actual}--- "
                        "expected\n${expected}---\n(got kept in ${WORK}/${CASE}.${what}.actual)")
  endif()
endfunction()

# Runs the report in folder `dir` on `log` with `args`; sets out, err.
function(run dir log)
  execute_process(COMMAND ${report} ${ARGN} ${log} WORKING_DIRECTORY ${dir}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CASE}: vakto-report ${ARGN} ${log} ended with ${status}:\n${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

set(golden ${SOURCE}/golden/${CASE})
run(${SOURCE}/logs ${CASE}.log --csv ${WORK}/${CASE}.csv)
expect_same(txt "${out}" ${golden}.txt)
expect_same(err "${err}" ${golden}.err)
read_lf(${WORK}/${CASE}.csv csv)
expect_same(csv "${csv}" ${golden}.csv)
run(${SOURCE}/logs ${CASE}.log --json)
expect_same(json "${out}" ${golden}.json)

# The log as Windows writes it, named by its full path (which begins with "/", an option's
# mark on Windows for some libraries). Its unreadable lines are named the same, without the CR.
file(READ ${SOURCE}/logs/${CASE}.log text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${WORK}/${CASE}.log "${text}")
run(${WORK} ${WORK}/${CASE}.log)
string(REPLACE "${WORK}/" "" err "${err}")
expect_same(txt-crlf "${out}" ${golden}.txt)
expect_same(err-crlf "${err}" ${golden}.err)
