# Run by ctest: cmake -DCXX_COMPILER=... -DCXX_COMPILER_ID=... -DFLAGS=... -DSOURCE_DIR=... -DWORK_DIR=... -P inline_flags_check.cmake
# bkv_inline.h compiles as strict C++17 with every warning in all six
# configurations, and refuses every option that would change its rounding.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/includer.cpp "#include \"bkv/bkv_inline.h\"\nint main() { return bkv_inline::BKV_AddV3(BKV_Vec3{1, 2, 3}, BKV_Vec3{}).x == 1 ? 0 : 1; }\n")
# The vector unit's own flags (-mfma on x86-64), as the simd libraries are built.
separate_arguments(simd_flags UNIX_COMMAND "${SIMD_FLAGS}")

function(compile result_variable output_variable)
  execute_process(
    COMMAND ${CXX_COMPILER} ${flags} -std=c++17 -Wall -Wextra -pedantic -Werror -fsyntax-only -I${SOURCE_DIR} ${ARGN}
            ${WORK_DIR}/includer.cpp
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_variable} ${result} PARENT_SCOPE)
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

foreach(unit BKV_RADIANS BKV_DEGREES BKV_TURNS)
  foreach(simd 1 0)
    set(configuration -DBKV_SIMD=${simd} -DBKV_ANGLE_UNIT=${unit})
    compile(result output ${configuration} ${simd_flags})
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "bkv_inline.h does not compile with ${configuration}:\n${output}")
    endif()
  endforeach()
endforeach()

# Clang 14 defines a macro for -ffast-math and -ffinite-math-only only, so bkv_inline.h cannot see the
# other parts there; the header's requirements say so. (A pragma that switches them off for the formulas is
# not enough: clang's code generator applies them to the inlined code all the same.)
# One entry per option set, its options joined by "+".
set(refused -ffast-math -ffinite-math-only)
if(NOT CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND refused -fassociative-math+-fno-signed-zeros+-fno-trapping-math -freciprocal-math -fno-signed-zeros)
endif()
foreach(entry ${refused})
  string(REPLACE "+" ";" option "${entry}")
  compile(result output -DBKV_SIMD=1 -DBKV_ANGLE_UNIT=BKV_RADIANS ${simd_flags} ${option})
  if(result EQUAL 0 OR NOT output MATCHES "must not be compiled with fast-math options")
    message(FATAL_ERROR "bkv_inline.h compiled under ${option}:\n${output}")
  endif()
endforeach()

compile(result output -DBKV_SIMD=1 ${simd_flags})
if(result EQUAL 0 OR NOT output MATCHES "define BKV_ANGLE_UNIT")
  message(FATAL_ERROR "bkv_inline.h compiled without an angle unit:\n${output}")
endif()
message(STATUS "bkv_inline.h: six configurations compile; fast-math options and a missing unit are refused")
