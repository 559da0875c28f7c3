target_sources(tb_board_sim PRIVATE
  board/sim/board_sim.cpp
  board/sim/device_models.cpp
  board/sim/audio_ring.cpp
  board/sim/audio_model.cpp)
