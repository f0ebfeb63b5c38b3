# Cross-builds for macOS on arm64 with Zig (cmake/zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(VTL_ZIG_TARGET aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
