target_sources(tb_system PRIVATE
  audio/companding.cpp
  audio/audio_device.cpp
  audio/udp_endpoint.cpp
  audio/peer_lookup.cpp
  audio/fifo_watch.cpp
  audio/lead_rule.cpp
  audio/audio_log.cpp
  audio/capture_send.cpp
  audio/receive_play.cpp)
