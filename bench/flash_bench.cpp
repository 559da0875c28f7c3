// The flash paths of the settings store on a simulated board: the image
// written to its 64 KiB sector, the mirror of the 8192-byte settings file,
// and the parts they are made of.
#include "board/board.h"
#include "board/board_paths.h"
#include "board/mtd_device.h"
#include "board/sim/bus_trace.h"
#include "board/sim/device_models.h"
#include "board/sim/sim_board.h"
#include "boardsim/boards/temp_board.h"
#include "settings/env_device.h"
#include "settings/env_file.h"
#include "settings/env_flash.h"
#include "settings/env_image.h"
#include "settings/env_mirror.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// One board for the run, in TMPDIR or /tmp: on the disk whose syncs the
// mirror's synchronous writes pay for.
struct BenchBoard {
    std::string root = makeTempBoard({true, 0x2D52});
    BenchBoard()
    {
        if (root.empty())
            abort();
        if (env_load_file(pathEnvData) != 0 || env_parse_config(pathEnvConfig) != 0)
            abort();
    }
    ~BenchBoard() { removeTree(root); }
};
BenchBoard& board()
{
    static BenchBoard b;
    return b;
}

// Every request appends a line to the bus trace. The trace is emptied
// between iterations, so that the appending is measured and not a file of
// millions of lines; the fixed iteration counts keep a run's lines below the
// trace's cap per process (100,000), past which lines would cost nothing.
void emptyTrace()
{
    int fd = ::open(simHostPath(simBusTracePath).c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0)
        ::close(fd);
}

// Open, unlock, save the 57344-byte tail, erase, write crc, data and tail,
// lock, close: eleven requests, each a trace line.
void BM_EnvFlashWrite(benchmark::State& state)
{
    board();
    // The "env_size" line of every write goes to /dev/null, not into the report.
    fflush(stdout);
    int report = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (auto _ : state) {
        if (env_flash_io(env_io_write) != 0)
            state.SkipWithError("write failed");
        state.PauseTiming();
        emptyTrace();
        state.ResumeTiming();
    }
    fflush(stdout);
    ::dup2(report, 1);
    ::close(report);
    ::close(null);
}
BENCHMARK(BM_EnvFlashWrite)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_EnvFlashRead(benchmark::State& state)
{
    board();
    for (auto _ : state) {
        if (env_flash_io(env_io_read) != 0)
            state.SkipWithError("read failed");
        state.PauseTiming();
        emptyTrace();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EnvFlashRead)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The mirror's copy of the 8192-byte settings file to /dev/mtd1: open
// (synchronous writes), geometry, one erase, one chunk written and read back.
void BM_MtdCopyFile(benchmark::State& state)
{
    board();
    for (auto _ : state) {
        if (mtd_copy_file(pathEnvData, pathMirrorDevice) != 0)
            state.SkipWithError("copy failed");
        state.PauseTiming();
        emptyTrace();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MtdCopyFile)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Its parts: a write of 8192 bytes to erased flash with and without
// synchronous writes, an erase of one 64 KiB block, and one trace line.
void BM_FlashWrite8192(benchmark::State& state)
{
    board();
    bool sync = state.range(0) != 0;
    int fd = boardOpen(pathMirrorDevice, O_RDWR | (sync ? O_SYNC : 0));
    std::vector<uint8_t> bytes(8192, 0x5A);
    erase_info_user block = {0, 0x10000};
    for (auto _ : state) {
        state.PauseTiming();
        boardIoctl(fd, MEMERASE, &block);
        boardSeek(fd, 0, SEEK_SET);
        emptyTrace();
        state.ResumeTiming();
        if (boardWrite(fd, bytes.data(), bytes.size()) != 8192)
            state.SkipWithError("write failed");
    }
    boardClose(fd);
}
BENCHMARK(BM_FlashWrite8192)->Arg(0)->Arg(1)->ArgName("sync")->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_FlashErase64K(benchmark::State& state)
{
    board();
    int fd = boardOpen(pathMirrorDevice, O_RDWR);
    erase_info_user block = {0, 0x10000};
    for (auto _ : state) {
        if (boardIoctl(fd, MEMERASE, &block) != 0)
            state.SkipWithError("erase failed");
        state.PauseTiming();
        emptyTrace();
        state.ResumeTiming();
    }
    boardClose(fd);
}
BENCHMARK(BM_FlashErase64K)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_TraceLine(benchmark::State& state)
{
    board();
    int i = 0;
    for (auto _ : state) {
        simTrace(pathMirrorDevice, "write offset 0 length 8192");
        if (++i % 1000 == 0) {
            state.PauseTiming();
            emptyTrace();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_TraceLine)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}   // namespace

BENCHMARK_MAIN();
