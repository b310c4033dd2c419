# Build time: a compiler cache and a faster linker when the machine has them. Neither changes
# the code that is built.

# ccache, when installed. Paths under the source folder are hashed relative to it and the
# working folder not at all, so a clone in another folder (as CI makes) hits what the
# developer's own builds stored; debug information names the same relative paths, so a hit
# is the object a compile there would have made. The sloppiness lets objects that include a
# precompiled header be cached (the header is made moments before they compile).
option(QUILLET_CCACHE "Compile through ccache when it is installed" ON)
find_program(QUILLET_CCACHE_PROGRAM ccache)
if(QUILLET_CCACHE AND QUILLET_CCACHE_PROGRAM)
  set(QUILLET_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QUILLET_CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUILLET_COMPILER_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${QUILLET_COMPILER_LAUNCHER})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
  message(STATUS "Compiler cache: ${QUILLET_CCACHE_PROGRAM}")
endif()

# mold links the test programs with their debug information several times faster than ld.
option(QUILLET_MOLD "Link with mold when it is installed" ON)
find_program(QUILLET_MOLD_PROGRAM mold)
if(QUILLET_MOLD AND QUILLET_MOLD_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)
  add_link_options(-fuse-ld=mold)
  message(STATUS "Linker: ${QUILLET_MOLD_PROGRAM}")
endif()
