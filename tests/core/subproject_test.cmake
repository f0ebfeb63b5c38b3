# Configures, builds and runs subproject_parent/, which takes the source tree
# in with add_subdirectory, twice: without a build type, which must stay the
# parent's (empty) in its cache rather than the subproject's default, and
# with one the parent chose, which must be kept.
foreach(type "" Debug)
  set(build ${WORK_DIR}/build-${type})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/core/subproject_parent -B ${build} -G ${GENERATOR}
                          -DVTL_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_C_COMPILER=${C_COMPILER}
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${type}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result)
    message(FATAL_ERROR "the parent project does not configure:\n${output}")
  endif()
  file(STRINGS ${build}/CMakeCache.txt cached REGEX "^CMAKE_BUILD_TYPE:")
  if(NOT cached STREQUAL "CMAKE_BUILD_TYPE:STRING=${type}")
    message(FATAL_ERROR "the parent's build type '${type}' became '${cached}'")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target parent_app
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result)
    message(FATAL_ERROR "the parent's program does not build:\n${output}")
  endif()
  execute_process(COMMAND ${build}/parent_app RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "the parent's program did not run correctly (${result})")
  endif()
endforeach()
