target_sources(tb_system PRIVATE app/talkback.cpp)
