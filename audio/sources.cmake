target_sources(tb_system PRIVATE
  audio/companding.cpp
  audio/audio_device.cpp)
