# What a macOS build adds to the libraries, included by the top-level
# CMakeLists.txt after them (cmake/aarch64-macos.cmake and
# cmake/x86_64-macos.cmake cross-build with Zig). Each library exports
# exactly the functions its chief header declares, through an export list
# for Apple's linker, as the version scripts do on Linux; it is found
# through the host's run-path search (install name @rpath/libNAME.MAJOR.dylib)
# and carries its version in its file name and load commands.
if(NOT APPLE)
  return()
endif()

# The names that pattern's first group takes from the header's lines that
# start with prefix, with Mach-O's leading underscore, one a line, into file.
function(vtl_darwin_export_list header prefix pattern file)
  file(STRINGS ${header} declarations REGEX "^${prefix} ")
  set(names "")
  foreach(declaration ${declarations})
    if(declaration MATCHES "${pattern}")
      string(APPEND names "_${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${names}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()

function(vtl_darwin_library target list)
  # The install name is @rpath/... in the build folder too, so a library
  # copied from there is found as an installed one is.
  set_target_properties(${target} PROPERTIES
    MACOSX_RPATH ON INSTALL_NAME_DIR "@rpath" BUILD_WITH_INSTALL_NAME_DIR ON LINK_DEPENDS ${list})
  target_link_options(${target} PRIVATE -Wl,-exported_symbols_list,${list})
endfunction()

if(TARGET vantrel)
  set(list ${PROJECT_BINARY_DIR}/vantrel.exports)
  vtl_darwin_export_list(${PROJECT_SOURCE_DIR}/vantrel/core/vantrel.h VTL_API "[ *]([A-Za-z_][A-Za-z0-9_]*)\\(" ${list})
  vtl_darwin_library(vantrel ${list})
endif()
if(BKV_LIBRARIES)
  set(list ${PROJECT_BINARY_DIR}/bkv.exports)
  vtl_darwin_export_list(${PROJECT_SOURCE_DIR}/bkv/bkv.h BKV_API "(_?BKV_[A-Za-z0-9_]+)\\(" ${list})
  foreach(library ${BKV_LIBRARIES})
    vtl_darwin_library(${library} ${list})
  endforeach()
endif()
