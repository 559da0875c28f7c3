# Provisioning and maintenance: factory import, factory defaults, system helpers.
target_sources(tb_system PRIVATE
  maint/factory_import.cpp
  maint/factory_defaults.cpp
  maint/system_helpers.cpp)
