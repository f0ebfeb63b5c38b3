# Installs the build into a scratch prefix and runs the installed
# bin/vantrel-capture: it must be there and work on its own.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${WORK_DIR}/prefix/bin/vantrel-capture --help
                RESULT_VARIABLE result OUTPUT_VARIABLE usage)
if(result OR NOT usage MATCHES "vantrel-capture export --format chrome\\|speedscope\\|pprof IN.rbin OUT")
  message(FATAL_ERROR "the installed bin/vantrel-capture did not run (${result}): ${usage}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
