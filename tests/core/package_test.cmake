# Installs the build into a scratch prefix, then configures, builds and runs
# a consumer project that finds it with find_package(vantrel) and
# find_package(bkv) and finds the installed viewer; then checks the
# pkg-config files when pkg-config is on the machine. WITH_BKV tells whether
# the build holds the math library.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
                        -DCMAKE_PREFIX_PATH=${prefix} -DWITH_BKV=${WITH_BKV}
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "find_package(vantrel) or find_package(bkv) failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the consumer does not build against the installed libraries")
endif()
set(programs consumer)
if(WITH_BKV)
  list(APPEND programs bkv_consumer)
endif()
foreach(program ${programs})
  execute_process(COMMAND ${WORK_DIR}/build/${program} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "${program} did not run correctly")
  endif()
endforeach()

# The pkg-config files: found in the moved-to prefix, naming the viewer and
# giving the flags a plain compiler call needs.
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(STATUS "no pkg-config: its files are not checked")
  return()
endif()
file(GLOB pc_dirs LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "")
execute_process(COMMAND ${PKG_CONFIG} --variable=viewerdir vantrel OUTPUT_VARIABLE viewer_dir
                RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(result OR NOT EXISTS "${viewer_dir}/index.html")
  message(FATAL_ERROR "pkg-config vantrel: no viewer at '${viewer_dir}'")
endif()
set(packages "vantrel=vantrel/core/vantrel.h")
if(WITH_BKV)
  list(APPEND packages "bkv_turns_nosimd=bkv/bkv.h")
endif()
foreach(entry ${packages})
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 package)
  list(GET entry 1 header)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${package} OUTPUT_VARIABLE flags
                  RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "-I([^ ]+)" unused "${flags}")
  set(include_dir ${CMAKE_MATCH_1})
  string(REGEX MATCH "-L([^ ]+)" unused "${flags}")
  set(library_dir ${CMAKE_MATCH_1})
  if(result OR NOT EXISTS "${include_dir}/${header}" OR NOT EXISTS "${library_dir}/lib${package}.so"
     OR NOT flags MATCHES "-l${package}")
    message(FATAL_ERROR "pkg-config ${package}: flags '${flags}' do not name the installed files")
  endif()
endforeach()
