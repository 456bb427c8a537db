# The client's read path, login handler and event presentation, fed by a loopback peer.
if(TARGET qnl_window)
  qnl_add_fuzzer(fuzz_client ${CMAKE_CURRENT_LIST_DIR}/fuzz_client.cpp)
  target_link_libraries(fuzz_client PRIVATE qnl_window)
  qnl_fuzz_instrument(qnl_text qnl_clock qnl_client qnl_window)
endif()
