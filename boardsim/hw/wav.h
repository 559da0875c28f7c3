// WAV files of the simulated audio hardware: 16-bit PCM, mono, 8000 Hz.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr uint32_t wavRate = 8000;

// One hour of audio: the most a WAV file read here may hold.
inline constexpr size_t wavMaxSamples = 3600 * wavRate;

// Reads the samples of a 16-bit PCM mono 8000 Hz file of at most
// `maxSamples` samples. Anything else is refused: false, with the reason in
// `error`; a larger file (or an endless one such as /dev/zero) is refused
// once that much has been read.
bool wavRead(const std::string& path, std::vector<int16_t>* samples, std::string* error,
             size_t maxSamples = wavMaxSamples);

// A WAV file being written; its header is kept up to date after every
// append, so the file is whole even when the writer is killed.
struct WavWriter {
    FILE* file = nullptr;
    uint32_t samples = 0;
};
bool wavCreate(const std::string& path, WavWriter* writer);
bool wavAppend(WavWriter* writer, const int16_t* samples, size_t count);
void wavClose(WavWriter* writer);
