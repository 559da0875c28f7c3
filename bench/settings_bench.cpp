// The settings store's costs: the image checksum, and the guarded lookup
// and update on a simulated board (the update's file replacement syncs the
// file and its directory to the disk of the machine running it).
#include "board/board_paths.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "settings/env_crc32.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_locked.h"
#include "settings/env_update.h"
#include "boardsim/boards/temp_board.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

std::vector<uint8_t> dataArea()
{
    std::vector<uint8_t> bytes(env_size);
    std::mt19937 gen(1);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(gen());
    return bytes;
}

void BM_Crc32(benchmark::State& state)
{
    std::vector<uint8_t> bytes = dataArea();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * env_size);
}
BENCHMARK(BM_Crc32);

void BM_ZlibCrc32(benchmark::State& state)
{
    std::vector<uint8_t> bytes = dataArea();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0uL, bytes.data(), static_cast<uInt>(bytes.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * env_size);
}
BENCHMARK(BM_ZlibCrc32);

// One board for the run, in TMPDIR or /tmp: on the disk whose sync the update pays for.
struct BenchBoard {
    std::string root;
    BenchBoard()
    {
        root = makeTempBoard({true, 0x2D52});
        if (root.empty())
            abort();
        mapFpgaBanks();
    }
    ~BenchBoard() { removeTree(root); }
};
BenchBoard& board()
{
    static BenchBoard b;
    return b;
}

void BM_EnvLockedGet(benchmark::State& state)
{
    board();
    char peer[30];
    for (auto _ : state) {
        env_locked_get("PEER_IP", peer, sizeof peer, "192.168.0.162");
        benchmark::DoNotOptimize(peer);
    }
}
BENCHMARK(BM_EnvLockedGet)->Unit(benchmark::kMicrosecond);

// Lock, load, change, write (temporary file, fsync, rename, directory
// sync), release, then the marker's removal through the shell.
void BM_EnvLockedSet(benchmark::State& state)
{
    board();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(env_locked_set("BENCH", (i++ & 1) ? "1" : "22"));
}
BENCHMARK(BM_EnvLockedSet)->Unit(benchmark::kMicrosecond);

// The same update without the flag and the shell command.
void BM_EnvSetAt(benchmark::State& state)
{
    board();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(env_set_at(pathEnvData, "BENCH", (i++ & 1) ? "1" : "22"));
}
BENCHMARK(BM_EnvSetAt)->Unit(benchmark::kMicrosecond);

// The file replacement alone.
void BM_EnvWriteFile(benchmark::State& state)
{
    board();
    env_load_file(pathEnvData);
    env_update_crc();
    for (auto _ : state)
        benchmark::DoNotOptimize(env_write_file(pathEnvData));
}
BENCHMARK(BM_EnvWriteFile)->Unit(benchmark::kMicrosecond);

}   // namespace

BENCHMARK_MAIN();
