# Installing a package for users' projects: its CMake config, found with
# find_package(NAME), with its version file, and pkg-config files. The
# pkg-config files find their prefix from where they lie (${pcfiledir}), so
# an installed tree still works after `cmake --install --prefix` or a move.
include(CMakePackageConfigHelpers)

# vtl_install_package_config(NAME [PATH_VARS variable...]): configures
# cmake/NAMEConfig.cmake.in and installs it in LIBDIR/cmake/NAME.
function(vtl_install_package_config name)
  cmake_parse_arguments(arg "" "" "PATH_VARS" ${ARGN})
  set(destination ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  set(path_vars "")
  if(arg_PATH_VARS)
    set(path_vars PATH_VARS ${arg_PATH_VARS})
  endif()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${destination}
    ${path_vars})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${destination})
endfunction()

# vtl_install_pkg_config(NAME DESCRIPTION text LIBS flags [CFLAGS flags]
#                        [VARIABLES "name=value"...]): writes and installs NAME.pc.
function(vtl_install_pkg_config name)
  cmake_parse_arguments(arg "" "DESCRIPTION;LIBS;CFLAGS" "VARIABLES" ${ARGN})
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(VTL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(VTL_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  set(VTL_PC_NAME ${name})
  set(VTL_PC_DESCRIPTION "${arg_DESCRIPTION}")
  set(VTL_PC_LIBS "${arg_LIBS}")
  set(VTL_PC_CFLAGS "${arg_CFLAGS}")
  list(JOIN arg_VARIABLES "\n" VTL_PC_VARIABLES)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
