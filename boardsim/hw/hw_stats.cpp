/*
 * Turns the figures into "key value" lines and back, with one table driving both directions so
 * that writer and reader cannot disagree on a key. The table's order is the file's order, and its
 * tail holds the card's figures, written only when `card` is set and setting `card` again when
 * read.
 */
#include "boardsim/hw/hw_stats.h"

#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

struct StatsLine {
    const char* key;
    // A pointer to member, so the same entry reads the figure when writing and stores it when
    // reading.
    uint64_t SimHwStats::*figure;
};

// In the file's order; the card's lines from cardLinesFrom on.
constexpr std::array<StatsLine, 20> statsLines{{
    {"capture_t0_ns", &SimHwStats::captureT0Nanos},
    {"frame_ns", &SimHwStats::frameNanos},
    {"captured", &SimHwStats::captured},
    {"overruns", &SimHwStats::overruns},
    {"handed_out", &SimHwStats::handedOut},
    {"played", &SimHwStats::played},
    {"underruns", &SimHwStats::underruns},
    {"dropped", &SimHwStats::dropped},
    {"player_dropped", &SimHwStats::playerDropped},
    {"written", &SimHwStats::written},
    {"capture_done", &SimHwStats::captureDone},
    {"card_overruns", &SimHwStats::cardOverruns},
    {"card_underruns", &SimHwStats::cardUnderruns},
    {"card_capture_delay_ns", &SimHwStats::cardCaptureDelayNanos},
    {"card_play_delay_ns", &SimHwStats::cardPlayDelayNanos},
    {"card_play_delay_max_ns", &SimHwStats::cardPlayDelayMaxNanos},
    {"play_latency_ns", &SimHwStats::playLatencyNanos},
    {"play_latency_max_ns", &SimHwStats::playLatencyMaxNanos},
    {"capture_peak", &SimHwStats::capturePeak},
    {"play_peak", &SimHwStats::playPeak},
}};
// The index of card_overruns, after eleven lines common to both models. A common line added to the
// table must go before it and raise this number.
constexpr size_t cardLinesFrom = 11;

}   // namespace

bool simWriteHwStats(const SimHwStats& stats)
{
    std::string path = simHostPath(simHwStatsPath);
    std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    const size_t lines = stats.card ? statsLines.size() : cardLinesFrom;
    for (size_t i = 0; i < lines; ++i)
        fprintf(f, "%s %llu\n", statsLines[i].key, static_cast<unsigned long long>(stats.*statsLines[i].figure));
    // Closing flushes the buffered text, so a full disk may show only here; the rename is then
    // skipped and the previous file stays.
    return fclose(f) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
}

SimHwStats simReadHwStats(const std::string& path)
{
    SimHwStats stats;
    // The default is a real frame length, which would hide that the file lacks the line.
    stats.frameNanos = 0;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return stats;
    // 63 characters and the terminator, matching the width in the scan format.
    char key[64];
    unsigned long long value;
    // A key this build does not know (a newer model's) is passed over.
    while (fscanf(f, "%63s %llu", key, &value) == 2)
        for (size_t i = 0; i < statsLines.size(); ++i)
            if (strcmp(key, statsLines[i].key) == 0) {
                stats.*statsLines[i].figure = value;
                stats.card = stats.card || i >= cardLinesFrom;
            }
    fclose(f);
    return stats;
}

bool simHwMapBoardRing(const std::string& board, const char* file, AudioRing* ring)
{
    // The order matters: the ring's path is looked up on the attached board. The board stays
    // attached afterwards.
    return simAttachBoard(board.c_str()) == 0 && simAudioRingMap(file, ring);
}
