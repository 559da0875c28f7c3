// The two-machine run's checks, inside each emulated machine, on the
// simulated audio hardware's own records (boardsim/hw/audio_hw.h):
//   link_check decoder BOARD            the capture's counts: frames captured,
//                                       handed out to the daemon, overruns
//   link_check encoder BOARD OUT.wav N  every frame played once, in order, at
//                                       least N of them, each bit-exact (the
//                                       A-law round trip of the built-in test
//                                       signal), none dropped by the player,
//                                       none never played from the first on
//   link_check wait-capture BOARD       returns once the capture has begun (its
//                                       first figures written), at most 10 s
//   link_check announce BOARD PEER      once the Encoder is up (its receive loop
//                                       begun: the audio device's opening
//                                       requests; its player running: its first
//                                       figures), says so to PEER's machine on
//                                       UDP port 49600, five times a second, 60 s
//   link_check wait-peer SECONDS        returns once that word came (status 1 when
//                                       it did not come in time)
//   link_check join GROUP ADDRESS SECONDS
//                                       a member of GROUP on the interface of
//                                       ADDRESS for SECONDS: the Encoder's
//                                       endpoint joins no group itself
// Each prints one line "link_check: ..." and exits 0 when it holds.
#include "audio/companding.h"
#include "board/sim/audio_ring.h"
#include "board/sim/board_files.h"
#include "boardsim/demo/demo_figures.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/hw/hw_common.h"
#include "boardsim/hw/hw_stats.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/hw/wav.h"
#include "boardsim/units/unit_up.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t frameSamples = 1536;

int decoderCheck(const std::string& board)
{
    const SimHwStats s = simReadHwStats(board + simHwStatsPath);
    if (access((board + simHwStatsPath).c_str(), R_OK) != 0) {
        printf("link_check: no capture figures in %s%s\n", board.c_str(), simHwStatsPath);
        return 1;
    }
    // The figures are rewritten at each capture tick: the last frame's hand-out
    // comes after the last of them, so it is read from the ring itself.
    unsigned long long handedOut = simDemoDeviceCounter(board, simCaptureRingPath, simCaptureRingHandedOut);
    printf("link_check: decoder captured %llu frames, handed out %llu, overruns %llu, capture done %llu\n",
           static_cast<unsigned long long>(s.captured), handedOut, static_cast<unsigned long long>(s.overruns),
           static_cast<unsigned long long>(s.captureDone));
    bool ok = s.captured > 0 && handedOut == s.captured && s.overruns == 0 && s.captureDone == 1;
    return ok ? 0 : 1;
}

struct Played {
    unsigned long tick, sequence;
    unsigned long long writtenNs;
};

int encoderCheck(const std::string& board, const std::string& wav, unsigned long least)
{
    std::vector<Played> played;
    FILE* f = fopen((board + simHwPlayedPath).c_str(), "r");
    if (f) {
        unsigned long tick, sequence;
        unsigned long long written, at;
        while (fscanf(f, "%lu %lu %llu %llu", &tick, &sequence, &written, &at) == 4)
            played.push_back({tick, sequence, written});
        fclose(f);
    }
    const SimHwStats s = simReadHwStats(board + simHwStatsPath);
    std::vector<int16_t> out;
    std::string why;
    if (!wavRead(wav, &out, &why, 2 * 3600 * 8000)) {
        printf("link_check: %s: %s\n", wav.c_str(), why.c_str());
        return 1;
    }
    std::vector<int16_t> source = simTestSignal();
    size_t inOrder = 0, exact = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        if (i == 0 || played[i].sequence > played[i - 1].sequence)
            ++inOrder;
        size_t at = played[i].tick * frameSamples;
        bool same = at + frameSamples <= out.size();
        for (size_t j = 0; same && j < frameSamples; ++j) {
            int16_t in = source[(played[i].sequence * frameSamples + j) % source.size()];
            same = out[at + j] == alaw2linear(linear2alaw(in));
        }
        exact += same ? 1 : 0;
    }
    printf("link_check: encoder played %zu frames (sequences %lu to %lu), %zu in order, %zu bit-exact; "
           "player dropped %llu, underruns %llu\n",
           played.size(), played.empty() ? 0 : played.front().sequence, played.empty() ? 0 : played.back().sequence,
           inOrder, exact, static_cast<unsigned long long>(s.playerDropped),
           static_cast<unsigned long long>(s.underruns));
    // What went wrong, where: the sequences missing and their neighbours' write-frames.
    std::string missing;
    unsigned long expected = 0, missingCount = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        for (; expected < played[i].sequence; ++expected) {
            if (missing.size() < 200)
                missing += " " + std::to_string(expected);
            ++missingCount;
        }
        expected = std::max(expected, played[i].sequence + 1);
    }
    if (!missing.empty()) {
        printf("link_check: never played:%s\n", missing.c_str());
        printf("link_check: the first write-frames, ms after the first:");
        for (size_t i = 0; i < played.size() && i < 12; ++i)
            printf(" %lu@%.1f", played[i].sequence,
                   static_cast<double>(played[i].writtenNs - played[0].writtenNs) / 1e6);
        printf("\n");
    }
    bool ok = played.size() >= least && inOrder == played.size() && exact == played.size() && s.playerDropped == 0 &&
              missingCount == 0;
    return ok ? 0 : 1;
}

int waitCapture(const std::string& board)
{
    for (int i = 0; i < 10000; ++i) {
        if (access((board + simHwStatsPath).c_str(), F_OK) == 0) {
            printf("link_check: the capture has begun\n");
            return 0;
        }
        usleep(1000);
    }
    printf("link_check: no capture began on %s within 10 s\n", board.c_str());
    return 1;
}

constexpr uint16_t readyPort = 49600;

int announce(const std::string& board, const char* peer)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(readyPort);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0 || inet_pton(AF_INET, peer, &to.sin_addr) != 1) {
        printf("link_check: cannot announce to %s\n", peer);
        return 1;
    }
    // The receive loop's opening requests on the audio device.
    while (simReadFile(board + simAudioRequestsPath).find(simReceiveLoopBegun) == std::string::npos ||
           access((board + simHwStatsPath).c_str(), F_OK) != 0)
        usleep(10000);
    printf("link_check: the Encoder is up; saying so to %s\n", peer);
    fflush(stdout);
    for (int i = 0; i < 300; ++i) {
        sendto(s, "up", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        usleep(200000);
    }
    return 0;
}

int waitPeer(int seconds)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(readyPort);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    timeval limit{seconds, 0};
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        perror("link_check: the ready port");
        return 1;
    }
    char word[8];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    if (recvfrom(s, word, sizeof word, 0, reinterpret_cast<sockaddr*>(&from), &fromLen) < 0) {
        printf("link_check: the Encoder did not say it is up within %d s\n", seconds);
        return 1;
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    printf("link_check: the Encoder at %s is up\n", text);
    return 0;
}

int joinGroup(const char* group, const char* address, int seconds)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreq m{};
    if (s < 0 || inet_pton(AF_INET, group, &m.imr_multiaddr) != 1 ||
        inet_pton(AF_INET, address, &m.imr_interface) != 1 ||
        setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        perror("link_check: IP_ADD_MEMBERSHIP");
        return 1;
    }
    printf("link_check: a member of %s on %s for %d s\n", group, address, seconds);
    fflush(stdout);
    sleep(static_cast<unsigned>(seconds));
    return 0;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "decoder") == 0)
        return decoderCheck(argv[2]);
    if (argc == 5 && strcmp(argv[1], "encoder") == 0)
        return encoderCheck(argv[2], argv[3], strtoul(argv[4], nullptr, 10));
    if (argc == 3 && strcmp(argv[1], "wait-capture") == 0)
        return waitCapture(argv[2]);
    if (argc == 4 && strcmp(argv[1], "announce") == 0)
        return announce(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "wait-peer") == 0)
        return waitPeer(atoi(argv[2]));
    if (argc == 5 && strcmp(argv[1], "join") == 0)
        return joinGroup(argv[2], argv[3], atoi(argv[4]));
    fprintf(stderr, "usage: link_check decoder BOARD | encoder BOARD OUT.wav LEAST | wait-capture BOARD | announce "
                    "BOARD PEER | wait-peer SECONDS | join GROUP ADDRESS SECONDS\n");
    return 2;
}
