# The settings pieces of the window: the INI layer and the settings load/save.
# Included by window/CMakeLists.txt before it defines the window's own targets.
find_path(QNL_SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)

add_library(qnl_ini STATIC
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.h
)
target_include_directories(qnl_ini PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(qnl_ini SYSTEM PRIVATE ${QNL_SIMPLEINI_INCLUDE_DIR})
target_link_libraries(qnl_ini PUBLIC qnl_text)

# The settings load/save (untQnlClientUSettings.cpp, listed by the window library) scrambles
# the password. The window library is defined after this file, so its link is added once the
# folder has been read.
function(qnl_link_settings)
  if(TARGET qnl_window)
    target_link_libraries(qnl_window PUBLIC qnl_ini qnl_scramble)
  endif()
endfunction()
cmake_language(DEFER CALL qnl_link_settings)
