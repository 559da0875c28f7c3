# The network model between the units and its forwarder (boardsim/net/): a
# library of its own that needs nothing of the simulator, so that the
# dependencies run one way.
add_library(tb_net STATIC
  boardsim/net/net_model.cpp
  boardsim/net/net_frame.cpp
  boardsim/net/net_forward.cpp)
target_include_directories(tb_net PUBLIC ${CMAKE_SOURCE_DIR})

# The simulator's own parts: making boards (temporary ones too), the audio hardware model, network
# namespaces, the units' processes, the demo with its report, its frames table and its picture,
# and the flash dump.
add_library(tb_sim STATIC
  boardsim/board_create.cpp
  boardsim/temp_board.cpp
  boardsim/wav.cpp
  boardsim/test_signal.cpp
  boardsim/audio_hw.cpp
  boardsim/alsa_hw.cpp
  boardsim/unit.cpp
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
