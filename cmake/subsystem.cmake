# pc98_subsystem(name [LIBS lib...])
# Builds every .cpp/.c/.S/.asm-free source in the calling folder (and its
# sub-folders) into the OBJECT library pc98_<name>. New files need no edit
# here; a CMake re-run picks them up (CONFIGURE_DEPENDS).
set(PC98_LINK_LIBS "" CACHE INTERNAL "")
function(pc98_subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(pc98_${name} OBJECT ${srcs} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(pc98_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(pc98_${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${PC98_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${PC98_WARNINGS}>)
  if(PC98_SANITIZE)
    # The sanitized tests spend most of their time in the engine, running
    # emulated machines for seconds each: optimised at -O1 it brings the
    # whole sanitized suite to about 60% of its unoptimised time, and the
    # reports keep their lines. (The tests' own code stays unoptimised:
    # sanitized -O1 compiles three to four times slower.)
    target_compile_options(pc98_${name} PRIVATE -O1)
  endif()
  if(ARG_LIBS)
    target_link_libraries(pc98_${name} PUBLIC ${ARG_LIBS})
    set(PC98_LINK_LIBS ${PC98_LINK_LIBS} ${ARG_LIBS} CACHE INTERNAL "")
  endif()
endfunction()
