# pc98_state_sweep(<target>): a test program that runs rows of the save/load
# sweep (tests/machine/state_sweep.h): the headless host, the library and the
# preloaded wall clock it pins.
if(NOT TARGET pc98_pinned_clock)
  add_library(pc98_pinned_clock MODULE ${CMAKE_CURRENT_LIST_DIR}/pinned_clock.c)
  target_link_libraries(pc98_pinned_clock PRIVATE ${CMAKE_DL_LIBS})
  # Preloaded ahead of everything, so it carries no sanitizer of its own.
  set_target_properties(pc98_pinned_clock PROPERTIES COMPILE_OPTIONS "${PC98_WARNINGS}" LINK_OPTIONS "")
endif()

function(pc98_state_sweep target)
  add_dependencies(${target} pc98host pc98_pinned_clock)
  target_compile_definitions(${target} PRIVATE PC98HOST_PATH="$<TARGET_FILE:pc98host>"
                             PC98_PINNED_CLOCK_PATH="$<TARGET_FILE:pc98_pinned_clock>")
  # Under the sanitizers the host runs about ten times slower: each row stops at its first K only.
  if(PC98_SANITIZE)
    target_compile_definitions(${target} PRIVATE PC98_SWEEP_FIRST_STOP_ONLY=1)
  endif()
endfunction()
