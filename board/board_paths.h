// Fixed paths of the board, as every program on it names them.
#pragma once

inline constexpr const char* pathDevMem = "/dev/mem";
inline constexpr const char* pathAudioDevice = "/dev/codec_audioB";
