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
# The libraries are linked with the C driver, so that they need no C++
# runtime; CMake would still add the C++ runtime DLLs for their C++ objects.
list(REMOVE_ITEM CMAKE_CXX_IMPLICIT_LINK_LIBRARIES gcc_s stdc++)
