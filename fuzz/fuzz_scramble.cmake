if(TARGET qnl_scramble)
  qnl_add_fuzzer(fuzz_scramble ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_scramble.cpp)
  target_link_libraries(fuzz_scramble PRIVATE qnl_scramble)
endif()
