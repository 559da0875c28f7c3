target_sources(tb_system PRIVATE fpga/fpga_window.cpp)
