# The framing of received bytes, in process, against a byte-by-byte model of its rules.
if(TARGET qnl_client)
  qnl_add_fuzzer(fuzz_framer ${CMAKE_CURRENT_LIST_DIR}/fuzz_framer.cpp)
  target_link_libraries(fuzz_framer PRIVATE qnl_client)
  qnl_fuzz_instrument(qnl_client)
endif()
