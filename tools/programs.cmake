# The simulator: the system's code on the simulated board.
add_executable(boardsim tools/boardsim.cpp tools/chip_tool.cpp tools/settings_tool.cpp tools/maint_tool.cpp)
target_link_libraries(boardsim PRIVATE tb_sim tb_system tb_board_sim)
tb_runs_under_emulator(boardsim)

# The board's own programs, built for the board only and never run elsewhere.
if(CMAKE_CROSSCOMPILING)
  add_executable(talkbackd tools/talkbackd.cpp)
  target_link_libraries(talkbackd PRIVATE tb_system tb_board_linux)
  add_executable(boardctl tools/boardctl.cpp tools/chip_tool.cpp)
  target_link_libraries(boardctl PRIVATE tb_system tb_board_linux)
  add_executable(boardenv tools/boardenv.cpp tools/settings_tool.cpp)
  target_link_libraries(boardenv PRIVATE tb_system tb_board_linux)
  add_executable(boardmaint tools/boardmaint.cpp tools/maint_tool.cpp)
  target_link_libraries(boardmaint PRIVATE tb_system tb_board_linux)
endif()
