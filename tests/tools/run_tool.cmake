# Runs a tool once and checks its exit code, standard output and standard error.
#   cmake -DPROGRAM=... [-DARGS=a;b] [-DSTDIN=file] [-DOUT=file] [-DERR=file]
#         [-DERR_MATCH=regex] -DCODE=n -P run_tool.cmake
# OUT and ERR name files holding the exact expected output and error text;
# without them (and without ERR_MATCH) the tool must print nothing there.
if(NOT STDIN)
  set(STDIN /dev/null)
endif()
execute_process(COMMAND ${PROGRAM} ${ARGS} INPUT_FILE ${STDIN}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)

set(expected_out "")
if(OUT)
  file(READ ${OUT} expected_out)
endif()
set(expected_err "")
if(ERR)
  file(READ ${ERR} expected_err)
endif()
set(failed "")
if(NOT code STREQUAL CODE)
  string(APPEND failed "exit code ${code}, expected ${CODE}\n")
endif()
if(NOT out STREQUAL expected_out)
  string(APPEND failed "standard output:\n[${out}]\nexpected:\n[${expected_out}]\n")
endif()
if(NOT DEFINED ERR_MATCH AND NOT err STREQUAL expected_err)
  string(APPEND failed "standard error:\n[${err}]\nexpected:\n[${expected_err}]\n")
endif()
if(DEFINED ERR_MATCH AND NOT err MATCHES "${ERR_MATCH}")
  string(APPEND failed "standard error:\n[${err}]\ndoes not match: ${ERR_MATCH}\n")
endif()
if(failed)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}\n${failed}")
endif()
