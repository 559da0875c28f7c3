target_sources(tb_system PRIVATE
  chips/spi.cpp
  chips/bus_bridge.cpp
  chips/ak5701.cpp
  chips/max9850.cpp
  chips/spi_chips.cpp
  chips/codec_control.cpp)
