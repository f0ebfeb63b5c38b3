# Cross-builds for macOS on x86_64 with Zig (cmake/zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VTL_ZIG_TARGET x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
