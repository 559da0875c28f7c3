target_sources(tb_system PRIVATE
  settings/env_crc32.cpp
  settings/env_image.cpp
  settings/env_device.cpp
  settings/env_file.cpp
  settings/env_lookup.cpp
  settings/env_update.cpp
  settings/env_listing.cpp
  settings/env_locked.cpp
  settings/env_flash.cpp
  settings/env_flash_ops.cpp
  settings/env_mtd.cpp
  settings/env_mirror.cpp
  settings/env_node.cpp
  settings/env_text.cpp
  settings/env_copy.cpp)
