# What a Windows build adds to the project's settings (x86_64-w64-mingw32.cmake
# picks the compilers). Every program and DLL carries its own copy of the
# GCC, C++ and thread runtimes (GCC keeps __thread variables through the
# thread runtime's keys on Windows), so it needs only Windows's own DLLs and
# the project's, and runs from its build folder under Wine or on a machine
# without mingw.
if(NOT WIN32)
  return()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-static)
endif()
# mingw-w64's own printf family, which knows C99's formats (%zu, %llu) that
# old msvcrt.dll versions do not.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# Windows finds a program's DLLs beside it: every program and DLL goes into
# one folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The libraries are linked with the C driver, so that they need no C++
# runtime; CMake would still add the C++ runtime DLLs for their C++ objects.
list(REMOVE_ITEM CMAKE_CXX_IMPLICIT_LINK_LIBRARIES gcc_s stdc++)
# Tests are listed when ctest runs, not after each link: listing starts the
# program under Wine, which is slower than the build step it would hold up.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The few POSIX calls of the tests that Windows names otherwise.
set(VTL_TEST_COMPILE_OPTIONS -include ${PROJECT_SOURCE_DIR}/tests/support/windows_compat.h)

# The GoogleTest programs that test what only POSIX has, or that reach it
# directly, each with its reason; the tests list them as skipped.
set(VTL_TEST_UNSUPPORTED_core_log_file_test "forks children under file-size limits (fork, setrlimit)")
set(VTL_TEST_UNSUPPORTED_core_losses_test "forks children under file-size limits (fork, setrlimit)")
set(VTL_TEST_UNSUPPORTED_viewer_tcp_socket_test "checks close-on-exec, O_NONBLOCK and SIGPIPE through fcntl and signals")
set(VTL_TEST_UNSUPPORTED_viewer_server_test "checks SIGPIPE and shuts sockets with POSIX calls")
set(VTL_TEST_UNSUPPORTED_sampling_thread_profiler_test "reads and sets thread names with pthread_getname_np")
set(VTL_TEST_UNSUPPORTED_sampling_cpu_sample_test "fails allocations on the worker thread, named by its pthread_t")
set(VTL_TEST_UNSUPPORTED_properties_property_snapshot_test "tries the registry mutex with pthread_mutex_trylock")
set(VTL_TEST_UNSUPPORTED_capture_json_writer_test "writes into memory streams (open_memstream)")
set(VTL_TEST_UNSUPPORTED_bkv_exports_test "reads ELF symbol tables (the export tables of the DLLs are checked with objdump)")
set(VTL_TEST_UNSUPPORTED_bkv_agreement_test "opens the six libraries with dlopen")
set(VTL_TEST_UNSUPPORTED_support_ports_test "reads the port range of outgoing connections from /proc")
set(VTL_TEST_UNSUPPORTED_core_fork_test "forks the process (fork, sys/wait.h)")
set(VTL_TEST_UNSUPPORTED_sampling_sample_differential_test "forks the process (fork, sys/wait.h)")
set(VTL_TEST_UNSUPPORTED_sampling_event_tree_test "removes its directory through the shell (rm -rf)")
set(VTL_TEST_UNSUPPORTED_sampling_sample_tree_publish_test "removes its directory through the shell (rm -rf)")
