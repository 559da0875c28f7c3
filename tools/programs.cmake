# The settings store's entry points that take an argument vector: system
# code, which the board's programs, the simulator, the tests and the fuzz
# targets all link.
target_sources(tb_system PRIVATE tools/settings_entries.cpp)

# The simulator: the system's code on the simulated board.
add_executable(boardsim tools/boardsim.cpp tools/sim_flag_values.cpp tools/chip_tool.cpp tools/settings_tool.cpp tools/maint_tool.cpp)
target_link_libraries(boardsim PRIVATE tb_sim)
tb_board_backend(boardsim sim)
tb_runs_under_emulator(boardsim)

# The board's own programs, built for the board only and never run elsewhere.
if(TB_BOARD_PROGRAMS)
  add_executable(talkbackd tools/talkbackd.cpp)
  tb_board_backend(talkbackd linux)
  add_executable(boardctl tools/boardctl.cpp tools/chip_tool.cpp)
  tb_board_backend(boardctl linux)
  add_executable(boardenv tools/boardenv.cpp tools/settings_tool.cpp)
  tb_board_backend(boardenv linux)
  add_executable(boardmaint tools/boardmaint.cpp tools/maint_tool.cpp)
  tb_board_backend(boardmaint linux)
endif()

# The manual pages' and README's settings reference's maker: the tools'
# tables on the simulated board, run at test time (and by `make man`), never
# at build time, so a cross build needs no emulator for the pages.
add_executable(man_pages tools/man_pages.cpp tools/man_page.cpp tools/chip_tool.cpp tools/settings_tool.cpp
                         tools/maint_tool.cpp)
tb_board_backend(man_pages sim)
tb_runs_under_emulator(man_pages)
