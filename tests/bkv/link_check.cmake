# Run by ctest: cmake -DC_COMPILER=... -DCXX_COMPILER=... -DFLAGS=... -DSOURCE_DIR=... -DTEST_DIR=...
#   -DSIMD_LIBRARY=... -DNOSIMD_LIBRARY=... -DWORK_DIR=... -P link_check.cmake
# A caller built for one path links against that path's library and fails
# to link against the other path's, naming exactly the 4-component functions.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(MAKE_DIRECTORY ${WORK_DIR})

# The functions whose signature includes BKV_Vec4, BKV_Quat or BKV_Mat4.
file(READ ${SOURCE_DIR}/bkv/bkv.h header)
string(REGEX MATCHALL "BKV_API (BKV_Vec4|BKV_Quat|BKV_Mat4) [_A-Za-z0-9]+\\(|BKV_API [A-Za-z0-9_]+ [_A-Za-z0-9]+\\([^)]*(BKV_Vec4|BKV_Quat|BKV_Mat4)[^)]*\\)"
       declarations "${header}")
set(expected "")
foreach(declaration ${declarations})
  string(REGEX REPLACE "^BKV_API [A-Za-z0-9_]+ ([_A-Za-z0-9]+)\\(.*" "\\1" name "${declaration}")
  list(APPEND expected ${name})
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)
list(LENGTH expected expected_count)
if(NOT expected_count EQUAL 69)
  message(FATAL_ERROR "expected 69 functions with 4-component types in bkv.h, found ${expected_count}: ${expected}")
endif()

function(link_caller simd library result_variable output_variable)
  execute_process(
    COMMAND ${C_COMPILER} ${flags} -std=c11 -Wall -Wextra -pedantic -Werror -DBKV_SIMD=${simd}
            -I${SOURCE_DIR} -I${TEST_DIR} ${TEST_DIR}/link_check.c ${library} -o ${WORK_DIR}/caller_${simd}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_variable} ${result} PARENT_SCOPE)
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

foreach(simd 1 0)
  if(simd)
    set(own ${SIMD_LIBRARY})
    set(other ${NOSIMD_LIBRARY})
    set(node BKV_SIMD_1)
  else()
    set(own ${NOSIMD_LIBRARY})
    set(other ${SIMD_LIBRARY})
    set(node BKV_NOSIMD_1)
  endif()
  link_caller(${simd} ${own} result output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "a BKV_SIMD=${simd} caller does not link against ${own}:\n${output}")
  endif()
  link_caller(${simd} ${other} result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "a BKV_SIMD=${simd} caller links against ${other}")
  endif()
  string(REGEX MATCHALL "undefined (reference to|symbol)[^\n]*[`'\"]?[_A-Za-z0-9]+@[A-Z_0-9]+" missing "${output}")
  set(names "")
  foreach(line ${missing})
    string(REGEX REPLACE ".*[`'\" ]([_A-Za-z0-9]+)@([A-Z_0-9]+)$" "\\1;\\2" name_and_node "${line}")
    list(GET name_and_node 1 missing_node)
    if(NOT missing_node STREQUAL node)
      message(FATAL_ERROR "unexpected version node in: ${line}")
    endif()
    list(GET name_and_node 0 name)
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "a BKV_SIMD=${simd} caller against ${other} should miss exactly\n  ${expected}\nbut misses\n  ${names}\n${output}")
  endif()

  execute_process(
    COMMAND ${CXX_COMPILER} ${flags} -std=c++17 -Wall -Wextra -pedantic -Werror -DBKV_SIMD=${simd}
            -DBKV_ANGLE_UNIT=BKV_DEGREES -I${SOURCE_DIR} ${TEST_DIR}/header_check.cpp ${own} -o ${WORK_DIR}/cxx_caller_${simd}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "bkv.h does not compile as strict C++ with BKV_SIMD=${simd}:\n${output}")
  endif()
endforeach()
message(STATUS "link check passed: ${expected_count} functions bound to the path")
