# Name hashing, the hash table and the string table. Included from this
# folder's CMakeLists.txt. The hashes are checked against the published
# MurmurHash3 of Debian's libmurmurhash-dev.
# Debian ships that library for the machine only, so a cross build without
# one for its target leaves this comparison to the native build.
if(CMAKE_CROSSCOMPILING)
  find_library(VTL_MURMURHASH_LIBRARY murmurhash)
else()
  find_library(VTL_MURMURHASH_LIBRARY murmurhash REQUIRED)
endif()

if(VTL_MURMURHASH_LIBRARY)
  find_path(VTL_MURMURHASH_INCLUDE murmurhash.h REQUIRED)
  vtl_add_test(name_hash_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/name_hash_test.cpp
    LIBRARIES vantrel_static ${VTL_MURMURHASH_LIBRARY})
  target_include_directories(name_hash_test PRIVATE ${VTL_MURMURHASH_INCLUDE})
else()
  message(STATUS "no libmurmurhash for ${CMAKE_SYSTEM_PROCESSOR}: name_hash_test is left to the native build")
endif()

vtl_add_test(hash_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash_table_test.cpp
  LIBRARIES vantrel_static)

vtl_add_test(string_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_table_test.cpp
  LIBRARIES vantrel_static)
