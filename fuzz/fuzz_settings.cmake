# The INI layer and the window's settings load/save on arbitrary file bytes.
if(TARGET qnl_window AND TARGET qnl_ini)
  qnl_add_fuzzer(fuzz_settings ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings.cpp)
  target_link_libraries(fuzz_settings PRIVATE qnl_window qnl_ini)
  qnl_fuzz_instrument(qnl_text qnl_ini qnl_scramble qnl_window)
endif()
