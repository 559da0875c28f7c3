/*
 * Builds the audio a run carries from a WAV file or the test signal, cut or repeated to whole
 * frames. The samples in memory and the WAV file come from the same buffer, marks included, so
 * both systems get identical audio.
 */
#include "bench/peer_input.h"

#include "bench/peer_glitches.h"
#include "board/audio_frame_device.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/hw/wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool peerMakeInput(const char* inWav, unsigned long seconds, const std::string& work, bool marked, PeerInput* input)
{
    std::vector<int16_t> source;
    std::string why;
    if (!inWav)
        source = simTestSignal();
    else if (!wavRead(inWav, &source, &why)) {
        fprintf(stderr, "peer_bench: %s\n", why.c_str());
        return false;
    }
    if (source.empty()) {
        fprintf(stderr, "peer_bench: %s holds no samples\n", inWav);
        return false;
    }
    input->description = inWav ? inWav : "the built-in test signal";
    // Rounds down to whole frames: at 8000 samples a second, 10 seconds give 80000 / 1536 = 52
    // frames, or 9.984 seconds of audio.
    input->frames = seconds * wavRate / audioFrameSamples;
    input->samples.resize(input->frames * audioFrameSamples);
    // Starts over at the source's end; the modulo relies on the check for an empty source above.
    for (size_t i = 0; i < input->samples.size(); ++i)
        input->samples[i] = source[i % source.size()];
    // Counting glitches, each frame carries its number, for the receiver's output to be told apart.
    if (marked && !peerMarkFrames(&input->samples, audioFrameSamples)) {
        fprintf(stderr, "peer_bench: at most %u frames can be counted\n", peerMostMarkedFrames);
        return false;
    }
    input->wavPath = work + "/input.wav";
    WavWriter w;
    bool ok = wavCreate(input->wavPath, &w) && wavAppend(&w, input->samples.data(), input->samples.size());
    // The file may be open even though an append failed, so closing depends on the handle and not
    // on `ok`.
    if (w.file)
        wavClose(&w);
    if (!ok)
        fprintf(stderr, "peer_bench: cannot write %s: %s\n", input->wavPath.c_str(), strerror(errno));
    return ok;
}
