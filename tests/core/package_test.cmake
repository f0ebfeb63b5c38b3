# Installs the build into a scratch prefix, then configures, builds and runs
# a consumer project that finds it with find_package(vantrel) and
# find_package(bkv) and finds the installed viewer; then checks the
# pkg-config files when pkg-config is on the machine. WITH_BKV tells whether
# the build holds the math library; CONSUMER_OPTIONS (a list) are passed to
# the consumer's configuration, such as -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON.
# The programs linked with the static libraries run with the shared ones
# moved away, so they cannot lean on them.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
                        -DCMAKE_PREFIX_PATH=${prefix} -DWITH_BKV=${WITH_BKV} ${CONSUMER_OPTIONS}
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "find_package(vantrel) or find_package(bkv) failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the consumer does not build against the installed libraries")
endif()
set(programs consumer)
set(static_programs consumer_static)
if(WITH_BKV)
  list(APPEND programs bkv_consumer)
  list(APPEND static_programs bkv_consumer_static)
  if(EXISTS ${WORK_DIR}/build/bkv_simd_consumer_static)
    list(APPEND static_programs bkv_simd_consumer_static)
  endif()
endif()
function(run_programs)
  foreach(program ${ARGN})
    execute_process(COMMAND ${WORK_DIR}/build/${program} RESULT_VARIABLE result)
    if(result)
      message(FATAL_ERROR "${program} did not run correctly (${result})")
    endif()
  endforeach()
endfunction()
run_programs(${programs})

# The installed Python module finds the installed library by itself.
find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
file(GLOB python_dirs LIST_DIRECTORIES true ${prefix}/lib/python3*/dist-packages)
if(SYSTEM_PYTHON3 AND python_dirs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VANTREL_LIBRARY PYTHONPATH=${python_dirs}
                          ${SYSTEM_PYTHON3} -c "import vantrel; vantrel.set_thread_name('installed'); print(vantrel._lib._name)"
                  RESULT_VARIABLE result OUTPUT_VARIABLE loaded ERROR_VARIABLE loaded OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result OR NOT loaded MATCHES "^${prefix}/")
    message(FATAL_ERROR "the installed Python module did not load the installed library: ${loaded}")
  endif()
elseif(SYSTEM_PYTHON3)
  message(FATAL_ERROR "no Python module installed under ${prefix}/lib")
endif()
file(GLOB shared_libraries ${prefix}/lib*/lib*.so* ${prefix}/lib/*/lib*.so*)
if(NOT shared_libraries)
  message(FATAL_ERROR "no shared library installed in ${prefix}")
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(COPY ${shared_libraries} DESTINATION ${WORK_DIR}/moved)
file(REMOVE ${shared_libraries})
run_programs(${static_programs})
foreach(library ${shared_libraries})
  get_filename_component(name ${library} NAME)
  file(RENAME ${WORK_DIR}/moved/${name} ${library})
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
