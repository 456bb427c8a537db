# The INI layer and the window's settings load/save on arbitrary file bytes.
if(TARGET qnl_window AND TARGET qnl_ini)
  qnl_add_fuzzer(fuzz_settings ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings.cpp)
  target_link_libraries(fuzz_settings PRIVATE qnl_window qnl_ini)
  # The code under test reports its coverage to the fuzzer, not only the target's own file.
  foreach(lib qnl_text qnl_ini qnl_scramble qnl_window)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endif()
