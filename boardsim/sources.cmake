# The network model between the units and its forwarder (boardsim/net/): a
# library of its own that needs nothing of the simulator, so that the
# dependencies run one way.
add_library(tb_net STATIC
  boardsim/net/net_model.cpp
  boardsim/net/net_frame.cpp
  boardsim/net/net_forward.cpp)
target_include_directories(tb_net PUBLIC ${CMAKE_SOURCE_DIR})

# The simulator's own parts, a room per job, each using only the rooms before it: making boards
# (temporary ones too) and the flash dump; the audio hardware models; the units, their
# namespaces and processes, and the flood; the demo with its report, its frames table and its
# picture.
add_library(tb_sim STATIC
  boardsim/boards/board_create.cpp
  boardsim/boards/temp_board.cpp
  boardsim/boards/flash_dump.cpp
  boardsim/boards/board_commands.cpp
  boardsim/hw/sim_stop.cpp
  boardsim/hw/wav.cpp
  boardsim/hw/test_signal.cpp
  boardsim/hw/audio_hw.cpp
  boardsim/hw/alsa_hw.cpp
  boardsim/hw/hw_command.cpp
  boardsim/units/realtime.cpp
  boardsim/units/netns.cpp
  boardsim/units/daemon_launch.cpp
  boardsim/units/unit_process.cpp
  boardsim/units/unit_up.cpp
  boardsim/units/unit.cpp
  boardsim/units/flood.cpp
  boardsim/demo/wake_probe.cpp
  boardsim/demo/demo.cpp
  boardsim/demo/demo_workdir.cpp
  boardsim/demo/demo_setup.cpp
  boardsim/demo/demo_stream.cpp
  boardsim/demo/demo_stop.cpp
  boardsim/demo/demo_report.cpp
  boardsim/demo/demo_report_files.cpp
  boardsim/demo/demo_figures.cpp
  boardsim/demo/demo_tally.cpp
  boardsim/demo/demo_frames.cpp
  boardsim/demo/demo_plot.cpp
  boardsim/demo/svg_chart.cpp)
target_link_libraries(tb_sim PUBLIC tb_system tb_board_sim tb_net)

# The audio hardware on the machine's sound card needs libasound. The board's
# cross build links statically and has no libasound for the board's
# processor: there the simulator is built without it, and says so when asked.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(ALSA IMPORTED_TARGET alsa)
  endif()
endif()
if(ALSA_FOUND)
  target_compile_definitions(tb_sim PUBLIC TB_HAVE_ALSA=1)
  target_link_libraries(tb_sim PUBLIC PkgConfig::ALSA)
elseif(NOT CMAKE_CROSSCOMPILING OR tb_tests)
  # (A board build without the tests builds no simulator: nothing to say.)
  message(STATUS "libasound not found: boardsim is built without its ALSA backend (hw --alsa)")
endif()
