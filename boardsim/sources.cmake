# The simulator's own parts: making boards, the audio hardware model, network
# namespaces, the two-unit demo and the flash dump.
add_library(tb_sim STATIC
  boardsim/board_create.cpp
  boardsim/wav.cpp
  boardsim/test_signal.cpp
  boardsim/audio_hw.cpp
  boardsim/netns.cpp
  boardsim/daemon_launch.cpp
  boardsim/demo.cpp
  boardsim/flood.cpp
  boardsim/flash_dump.cpp)
target_link_libraries(tb_sim PUBLIC tb_system tb_board_sim)
