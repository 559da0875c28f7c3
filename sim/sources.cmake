# The simulator's own parts: making boards, and (with the link) the audio hardware model.
add_library(tb_sim STATIC sim/board_create.cpp)
target_link_libraries(tb_sim PUBLIC tb_system tb_board_sim)
target_sources(tb_sim PRIVATE sim/chip_nodes.cpp)
