target_sources(tb_system PRIVATE app/talkback.cpp app/startup_steps.cpp)
