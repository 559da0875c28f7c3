# The simulator's own parts: making boards, the audio hardware model, network
# namespaces, the units' processes and the demo with its report, its frames
# table and its picture.
add_library(tb_sim STATIC
  boardsim/board_create.cpp
  boardsim/wav.cpp
  boardsim/test_signal.cpp
  boardsim/audio_hw.cpp
  boardsim/netns.cpp
  boardsim/daemon_launch.cpp
  boardsim/unit_process.cpp
  boardsim/demo.cpp
  boardsim/demo_report.cpp
  boardsim/demo_frames.cpp
  boardsim/demo_plot.cpp
  boardsim/svg_chart.cpp
  boardsim/flood.cpp)
target_link_libraries(tb_sim PUBLIC tb_system tb_board_sim)
