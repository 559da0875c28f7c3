# The simulator's own parts: making boards, the audio hardware model, network
# namespaces and the two-unit demo.
add_library(tb_sim STATIC
  sim/board_create.cpp
  sim/wav.cpp
  sim/test_signal.cpp
  sim/audio_hw.cpp
  sim/netns.cpp
  sim/daemon_launch.cpp
  sim/demo.cpp
  sim/flood.cpp)
target_link_libraries(tb_sim PUBLIC tb_system tb_board_sim)
