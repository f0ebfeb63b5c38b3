# Read after CMake's platform files in the macOS cross builds
# (cmake/zig-macos.cmake): run paths, which CMake turns on only from the
# version of the Mac it runs on, and shared libraries linked by ld64.lld
# (cmake/zig/zig.sh says why), as Apple's rule does with the compiler.
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_C_CREATE_SHARED_LIBRARY
    "${CMAKE_CURRENT_LIST_DIR}/zig/zig.sh link-dylib ${CMAKE_SYSTEM_PROCESSOR} <CMAKE_SHARED_LIBRARY_CREATE_C_FLAGS> <LINK_FLAGS> -o <TARGET> <SONAME_FLAG> <TARGET_INSTALLNAME_DIR><TARGET_SONAME> <OBJECTS> <LINK_LIBRARIES>")
