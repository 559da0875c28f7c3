# board/kernel: a real kernel with the board's own devices modelled (the
# system test's emulated machine). The simulated board's models without its
# side of the seam: board_sim.cpp and program_runs.cpp are the sim's seam.
get_target_property(tb_board_sim_sources tb_board_sim SOURCES)
set(tb_board_models_sources ${tb_board_sim_sources})
list(FILTER tb_board_models_sources EXCLUDE REGEX "board/sim/(board_sim|program_runs)\\.cpp$")
add_library(tb_board_kernel STATIC EXCLUDE_FROM_ALL board/kernel/board_kernel.cpp board/kernel_calls.cpp
            ${tb_board_models_sources})
target_include_directories(tb_board_kernel PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tb_board_kernel PUBLIC Threads::Threads)
