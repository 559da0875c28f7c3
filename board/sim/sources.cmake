target_sources(tb_board_sim PRIVATE
  board/sim/board_sim.cpp
  board/sim/board_root.cpp
  board/sim/board_files.cpp
  board/sim/node_records.cpp
  board/sim/fault_switches.cpp
  board/sim/power_cut.cpp
  board/sim/wall_clock.cpp
  board/sim/wait_clock.cpp
  board/sim/shell_rewrite.cpp
  board/sim/fpga_bank2.cpp
  board/sim/board_processes.cpp
  board/sim/board_commands.cpp
  board/sim/program_runs.cpp
  board/sim/device_models.cpp
  board/sim/audio_ring.cpp
  board/sim/audio_model.cpp
  board/sim/flash_model.cpp)

# The chip nodes: spidev, the two bus bridges, the codec control device, and the chips behind them.
target_sources(tb_board_sim PRIVATE
  board/sim/bus_trace.cpp
  board/sim/bus_record_trace.cpp
  board/sim/register_file.cpp
  board/sim/spidev_model.cpp
  board/sim/ak5701_model.cpp
  board/sim/gv760x_model.cpp
  board/sim/ics307_model.cpp
  board/sim/i2c_bridge_model.cpp
  board/sim/max9850_model.cpp
  board/sim/spi_bridge_model.cpp
  board/sim/codec_model.cpp)
