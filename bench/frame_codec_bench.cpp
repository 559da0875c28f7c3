// The per-frame work of the two audio paths: in-place A-law compression of a
// captured frame and expansion of a received one.
#include "audio/capture_send.h"
#include "audio/companding.h"
#include "audio/receive_play.h"

#include <benchmark/benchmark.h>

namespace {

void tables()
{
    static bool built = false;
    if (!built)
        initConversionTable();
    built = true;
}

AudioFrame speechLike()
{
    AudioFrame f{};
    for (size_t j = 0; j < audioFrameSamples; ++j)
        f.samples[j] = static_cast<int16_t>((j * 2654435761u) >> 18) - 8192;
    return f;
}

void BM_compressFrame(benchmark::State& state)
{
    tables();
    AudioFrame f = speechLike();
    for (auto _ : state) {
        // Compressing the buffer again costs the same 1536 look-ups.
        benchmark::DoNotOptimize(compressFrame(&f));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_compressFrame);

void BM_expandFrame(benchmark::State& state)
{
    tables();
    AudioFrame f = speechLike();
    for (auto _ : state) {
        expandFrame(&f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_expandFrame);

}   // namespace

BENCHMARK_MAIN();
