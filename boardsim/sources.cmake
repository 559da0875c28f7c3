# The simulator's own parts: making boards (temporary ones too), the audio hardware model, network
# namespaces, the units' processes, the demo with its report, its frames table and its picture,
# and the flash dump.
add_library(tb_sim STATIC
  boardsim/board_create.cpp
  boardsim/temp_board.cpp
  boardsim/wav.cpp
  boardsim/test_signal.cpp
  boardsim/audio_hw.cpp
  boardsim/netns.cpp
  boardsim/daemon_launch.cpp
  boardsim/unit_process.cpp
  boardsim/unit_up.cpp
  boardsim/realtime.cpp
  boardsim/wake_probe.cpp
  boardsim/demo.cpp
  boardsim/demo_workdir.cpp
  boardsim/demo_setup.cpp
  boardsim/demo_stream.cpp
  boardsim/demo_stop.cpp
  boardsim/demo_report.cpp
  boardsim/demo_frames.cpp
  boardsim/demo_plot.cpp
  boardsim/svg_chart.cpp
  boardsim/flood.cpp
  boardsim/flash_dump.cpp)
target_link_libraries(tb_sim PUBLIC tb_system tb_board_sim)
