# The installed static libraries. A static library normally hands the
# user's link every global name of its objects, internal ones included,
# where they may clash with the program's own. On ELF the objects are
# first linked into one relocatable object whose hidden symbols are then
# made local, so that, as from the shared library, only the exported
# functions are visible. Where that cannot be done (no objcopy, another
# object format, or link-time optimisation, whose objects are compiler IR
# the linker cannot merge) the archive holds the objects as they are.

# vtl_add_public_static_library(NAME OBJECT_TARGET)
function(vtl_add_public_static_library name objects)
  get_target_property(ipo ${objects} INTERPROCEDURAL_OPTIMIZATION)
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_OBJCOPY AND CMAKE_LINKER AND NOT ipo)
    set(merged ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
    add_custom_command(OUTPUT ${merged}
      COMMAND ${CMAKE_LINKER} -r -o ${merged}.whole $<TARGET_OBJECTS:${objects}>
      COMMAND ${CMAKE_OBJCOPY} --localize-hidden ${merged}.whole ${merged}
      DEPENDS $<TARGET_OBJECTS:${objects}>
      COMMENT "Merging ${name}'s objects and hiding their internal names"
      COMMAND_EXPAND_LISTS VERBATIM)
    add_library(${name} STATIC ${merged})
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
  else()
    add_library(${name} STATIC $<TARGET_OBJECTS:${objects}>)
  endif()
endfunction()
