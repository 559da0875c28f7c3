// The two-unit demo end to end: frames cross a real link and the played
// output is checked sample for sample against the captured input.
#include "board/board_paths.h"
#include "settings/env_update.h"
#include "board/sim/audio_ring.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/demo/demo.h"
#include "boardsim/units/netns.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/units/unit_up.h"
#include "audio/udp_endpoint.h"
#include "boardsim/hw/wav.h"
#include "testkit.h"
#include "xml_check.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <fcntl.h>
#include <net/if.h>
#include <dirent.h>
#include <regex>
#include <set>
#include <csignal>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Demo : ::testing::Test {
    void SetUp() override
    {
        if (geteuid() != 0 || !canUnshareNetwork())
            GTEST_SKIP() << "needs root to make network namespaces";
    }
    TempDir dir;
};

bool reportSays(const ChildRun& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

// The median of a latency line of the report, in ms; NAN when it is missing.
double reportedMedian(const ChildRun& run, const std::string& line)
{
    size_t at = run.out.find(line + ": median ");
    if (at == std::string::npos)
        return NAN;
    return std::strtod(run.out.c_str() + at + line.size() + 9, nullptr);
}

// These tests are about what crosses the link, not about how promptly a
// busy machine lets it: the players keep a play-out margin of 2 s, which no
// scheduling delay reaches, so that a frame played late is a fault of the
// link. The real-time figures at the 40 ms margin are the benchmarks'.
ChildRun runDemo(std::vector<std::string> args, const ChildOptions& options)
{
    args.insert(args.begin() + 1, {"--margin-ms", "2000"});
    return runBoardsim(args, options);
}

TEST_F(Demo, AcrossNetworkNamespaces)
{
    struct Case {
        std::vector<std::string> mode;
        const char* title;
    };
    std::vector<Case> cases = {Case{{"--netns"}, "two network namespaces, 3.0 s"}};
    if (multicastInterfaceSettable())
        cases.push_back(Case{{"--netns", "--multicast"}, "two network namespaces, multicast 227.2.2.8"});
    else
        std::cout << "multicast left out: IP_MULTICAST_IF cannot be set here (qemu-user)\n";
    for (const Case& c : cases) {
        std::string out = dir.path + "/out.wav";
        std::vector<std::string> args = {"demo", "--seconds", "3", "--quiet", "--out", out};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        ChildRun run = runDemo(args, {.stopAfter = {}, .timeoutSeconds = 60});
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(reportSays(run, c.title)) << run.out;
        EXPECT_TRUE(reportSays(run, "frames   captured 15, sent 15, received 15, refused 0, played 15")) << run.out;
        EXPECT_TRUE(reportSays(run, "lost 0, not yet played 0, injected 0, repeated 0")) << run.out;
        EXPECT_TRUE(reportSays(run, "equals the A-law round trip of the input, sample for sample")) << run.out;
        std::vector<int16_t> samples;
        std::string why;
        ASSERT_TRUE(wavRead(out, &samples, &why)) << why;
        EXPECT_EQ(samples.size(), 15u * 1536u);
    }
}

TEST_F(Demo, OnLoopbackInANamespaceOfItsOwn)
{
    std::string out = dir.path + "/out.wav";
    ChildRun run = runDemo({"demo", "--seconds", "2", "--quiet", "--out", out},
                           {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "talkback demo: loopback")) << run.out;
    EXPECT_TRUE(reportSays(run, "played 10")) << run.out;
    // A frame reaches the Encoder's device after its capture tick and before its play-out.
    double link = reportedMedian(run, "capture tick to write-frame on the Encoder");
    double playOut = reportedMedian(run, "capture tick to play-out");
    EXPECT_GE(link, 0.0) << run.out;
    EXPECT_LT(link, playOut) << run.out;
}

// The first number after `label` in the report; -1 when it is missing.
long reportedCount(const ChildRun& run, const std::string& label)
{
    size_t at = run.out.find(label);
    return at == std::string::npos ? -1 : std::strtol(run.out.c_str() + at + label.size(), nullptr, 10);
}

// The rows of a frame table, split at commas, after its header.
std::vector<std::vector<std::string>> csvRows(const std::string& path, std::string* header)
{
    std::vector<std::string> all = lines(readFile(path));
    std::vector<std::vector<std::string>> rows;
    *header = all.empty() ? "" : all[0];
    for (size_t i = 1; i < all.size(); ++i) {
        std::vector<std::string> fields(1);
        for (char c : all[i]) {
            if (c == ',')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        rows.push_back(fields);
    }
    return rows;
}

// A picture that a browser opens: well-formed, with the charts' titles.
void expectPicture(const std::string& path, const std::string& outputName)
{
    std::string why, svg = readFile(path);
    std::vector<XmlElement> elements;
    ASSERT_TRUE(xmlWellFormed(svg, &why, &elements)) << path << ": " << why;
    std::vector<std::string> texts;
    for (const XmlElement& e : elements)
        texts.push_back(e.text);
    for (const std::string& t : {std::string("Output, as the Encoder played it: ") + outputName,
                                 std::string("latency (ms)"), std::string("capture tick to play-out")})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << path << " lacks " << t;
}

// Each frame's times: its capture tick, then its write-frame, then its play-out.
void expectFrameTimes(const std::vector<std::string>& row)
{
    ASSERT_EQ(row.size(), 6u);
    double tick = std::strtod(row[2].c_str(), nullptr), written = std::strtod(row[3].c_str(), nullptr),
           played = std::strtod(row[4].c_str(), nullptr);
    EXPECT_DOUBLE_EQ(tick, 192.0 * (std::strtod(row[1].c_str(), nullptr) + 1));
    EXPECT_LT(tick, written);
    EXPECT_LT(written, played);
}

TEST_F(Demo, WritesAPictureAndAFrameTable)
{
    std::string out = dir.path + "/run.wav", csv = dir.path + "/frames.csv";
    ChildRun run = runDemo({"demo", "--seconds", "2", "--quiet", "--out", out, "--csv", csv},
                           {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "  files    picture " + dir.path + "/run.svg, frames " + csv)) << run.out;
    expectPicture(dir.path + "/run.svg", "run.wav");

    std::string header;
    std::vector<std::vector<std::string>> rows = csvRows(csv, &header);
    EXPECT_EQ(header, "encoder,sequence,capture_tick_ms,write_frame_ms,play_out_ms,status");
    long captured = reportedCount(run, "frames   captured ");
    long played = reportedCount(run, ", played ");
    ASSERT_GT(captured, 0) << run.out;
    EXPECT_EQ(static_cast<long>(rows.size()), captured);
    long playedRows = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 6u) << i;
        EXPECT_EQ(rows[i][0], "1");
        EXPECT_EQ(rows[i][1], std::to_string(i));
        playedRows += rows[i][5] == "played" ? 1 : 0;
        expectFrameTimes(rows[i]);
    }
    EXPECT_EQ(playedRows, played);
}

TEST_F(Demo, OneDecoderManyEncoders)
{
    if (!multicastInterfaceSettable())
        GTEST_SKIP() << "IP_MULTICAST_IF cannot be set here (qemu-user)";
    // Nothing of the run stays behind on the machine's own network.
    auto interfaces = [] {
        std::vector<std::string> names;
        struct if_nameindex* all = if_nameindex();
        for (struct if_nameindex* i = all; i && i->if_index != 0; ++i)
            names.push_back(i->if_name);
        if_freenameindex(all);
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> before = interfaces();
    std::string out = dir.path + "/out.wav", csv = dir.path + "/frames.csv";
    ChildRun run = runDemo({"demo", "--netns", "--multicast", "--encoders", "3", "--seconds", "3", "--quiet", "--out",
                            out, "--csv", csv},
                           {.stopAfter = {}, .timeoutSeconds = 90});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "3 Encoders and the Decoder in network namespaces on a bridge, multicast 227.2.2.8"))
        << run.out;
    EXPECT_TRUE(reportSays(run, "frames   captured 15, sent 15 by the Decoder")) << run.out;
    for (int k = 1; k <= 3; ++k) {
        // "  Encoder  received  played  lost  injected  repeated ..." and a row per Encoder.
        char row[64];
        snprintf(row, sizeof row, "\n  %7d  %8d  %6d  %4d  %8d  %8d", k, 15, 15, 0, 0, 0);
        EXPECT_TRUE(reportSays(run, row)) << "Encoder " << k << "\n" << run.out;
        std::string wav = dir.path + "/out-" + std::to_string(k) + ".wav", why;
        std::vector<int16_t> samples;
        ASSERT_TRUE(wavRead(wav, &samples, &why)) << why;
        EXPECT_EQ(samples.size(), 15u * 1536u) << wav;
        expectPicture(dir.path + "/out-" + std::to_string(k) + ".svg", "out-" + std::to_string(k) + ".wav");
    }
    EXPECT_TRUE(
        reportSays(run, "summary  3 Encoders: played 45 of 45, lost 0, not yet played 0, injected 0, repeated 0"))
        << run.out;
    EXPECT_TRUE(reportSays(run, "3 of 3 outputs equal the A-law round trip of the input")) << run.out;
    EXPECT_TRUE(reportSays(run, "  cpu      per second of streaming")) << run.out;
    EXPECT_TRUE(reportSays(run, "all 11 processes")) << run.out;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "three Encoders write out-1.wav to out-3.wav, not out.wav";

    std::string header;
    std::vector<std::vector<std::string>> rows = csvRows(csv, &header);
    ASSERT_EQ(rows.size(), 45u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], std::to_string(i / 15 + 1));
        EXPECT_EQ(rows[i][1], std::to_string(i % 15));
        EXPECT_EQ(rows[i][5], "played");
        expectFrameTimes(rows[i]);
    }

    EXPECT_EQ(interfaces(), before);
}

bool netnsExists(const std::string& name) { return access(("/var/run/netns/" + name).c_str(), F_OK) == 0; }

TEST_F(Demo, PastSixteenEncodersTheReportListsOnlyTheRowsThatFailed)
{
    if (!multicastInterfaceSettable())
        GTEST_SKIP() << "IP_MULTICAST_IF cannot be set here (qemu-user)";
    std::string out = dir.path + "/out.wav";
    ChildRun run =
        runDemo({"demo", "--netns", "--multicast", "--encoders", "17", "--seconds", "2", "--quiet", "--out", out},
                {.stopAfter = {}, .timeoutSeconds = 120});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "summary  17 Encoders: played 170 of 170, lost 0")) << run.out;
    EXPECT_TRUE(reportSays(run, "(17 Encoders: rows above only for the 0 that failed)")) << run.out;
    EXPECT_TRUE(reportSays(run, "  spread   per Encoder, least / median / most: write-frame p99 ")) << run.out;
    for (int k = 1; k <= 17; ++k) {
        char row[64];
        snprintf(row, sizeof row, "\n  %7d  %8d  %6d", k, 10, 10);
        EXPECT_FALSE(reportSays(run, row)) << "no row for Encoder " << k << ", which passed\n" << run.out;
        EXPECT_EQ(access((dir.path + "/out-" + std::to_string(k) + ".wav").c_str(), F_OK), 0) << k;
    }
    EXPECT_TRUE(reportSays(run, "by the CPU clocks: Decoder daemon ")) << run.out;
}

TEST_F(Demo, ABridgedNetworkIsRemovedWholeEvenWhenItCannotBeMade)
{
    std::string tag = "tbtest-" + std::to_string(getpid()) + "-";
    std::string hub = tag + "hub";
    std::vector<SimNetUnit> units = {{tag + "dec", "192.168.0.162"},
                                     {tag + "enc1", "192.168.0.161"},
                                     {tag + "enc2", "192.168.0.163"}};
    ASSERT_TRUE(simNetCreateBridged(hub, units));
    for (const std::string& n : {hub, units[0].netns, units[1].netns, units[2].netns})
        EXPECT_TRUE(netnsExists(n)) << n;
    simNetRemoveBridged(hub, units);
    for (const std::string& n : {hub, units[0].netns, units[1].netns, units[2].netns})
        EXPECT_FALSE(netnsExists(n)) << n;

    // A name taken already: what was made goes, what was there stays.
    ASSERT_EQ(system(("ip netns add " + units[2].netns).c_str()), 0);
    ChildRun run = runChild([&] { return simNetCreateBridged(hub, units) ? 0 : 1; });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("\"ip netns add " + units[2].netns + "\" failed"), std::string::npos) << run.err;
    for (const std::string& n : {hub, units[0].netns, units[1].netns})
        EXPECT_FALSE(netnsExists(n)) << n;
    EXPECT_TRUE(netnsExists(units[2].netns));
    EXPECT_EQ(system(("ip netns del " + units[2].netns).c_str()), 0);
}

std::set<std::string> entriesStartingWith(const std::string& dir, const std::string& prefix)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A run killed outright leaves its boards (in memory, on /dev/shm) and its
// namespaces; the next run removes them, and nothing of a live run.
TEST_F(Demo, WhatAKilledRunLeftIsRemovedByTheNext)
{
    const std::string base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::set<std::string> dirsBefore = entriesStartingWith(base, "boardsim-demo-");
    std::set<std::string> netnsBefore = entriesStartingWith("/var/run/netns", "tbdemo-");

    ChildRun killed =
        runBoardsim({"demo", "--netns", "--seconds", "30"}, {.stopAfter = "captured", .timeoutSeconds = 60});
    ASSERT_FALSE(killed.exited) << killed.out << killed.err;
    std::vector<std::string> leftDirs, leftNetns;
    for (const std::string& d : entriesStartingWith(base, "boardsim-demo-"))
        if (!dirsBefore.count(d))
            leftDirs.push_back(base + "/" + d);
    for (const std::string& n : entriesStartingWith("/var/run/netns", "tbdemo-"))
        if (!netnsBefore.count(n))
            leftNetns.push_back(n);
    ASSERT_EQ(leftDirs.size(), 1u);
    EXPECT_EQ(leftNetns.size(), 2u);

    // A live run's directory: its owner file is locked.
    std::string live = makeTempDir(base.c_str(), "boardsim-demo");
    ASSERT_FALSE(live.empty());
    int liveOwner = open((live + "/owner").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(liveOwner, 0);
    ASSERT_EQ(flock(liveOwner, LOCK_EX), 0);

    // The killed run's units die with it, and so let go of its lock.
    for (int i = 0; i < 100; ++i) {
        int fd = open((leftDirs[0] + "/owner").c_str(), O_RDONLY | O_CLOEXEC);
        bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            close(fd);
        if (free)
            break;
        usleep(100000);
    }

    // What crosses the link is another test's: this run only has to start.
    ChildRun next =
        runBoardsim({"demo", "--netns", "--seconds", "1", "--quiet"}, {.stopAfter = {}, .timeoutSeconds = 60});
    EXPECT_TRUE(next.exited) << next.out << next.err;
    EXPECT_NE(next.err.find("boardsim demo: removed " + leftDirs[0] + ", left by a run that was killed\n"),
              std::string::npos)
        << next.err;
    EXPECT_NE(next.err.find("boardsim demo: removed 2 network namespaces left by a run that was killed\n"),
              std::string::npos)
        << next.err;
    struct stat st;
    EXPECT_NE(stat(leftDirs[0].c_str(), &st), 0);
    for (const std::string& n : leftNetns)
        EXPECT_FALSE(netnsExists(n)) << n;
    EXPECT_EQ(stat(live.c_str(), &st), 0) << "a live run's directory stays";
    close(liveOwner);
    removeTree(live);
}

// A second demo in the same network: its Encoder cannot bind the port the
// first one holds. The run says so plainly, names the holder and the way to
// run beside it, and reports nothing of a stream that never was its own.
TEST_F(Demo, APortTakenIsSaidPlainly)
{
    std::string out = dir.path + "/out.wav";
    ChildRun run = runChild(
        [&] {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(talkbackPortUnicast);
            local.sin_addr.s_addr = htonl(INADDR_ANY);
            if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return 99;
            printf("holder %d\n", static_cast<int>(getpid()));
            SimDemoOptions o;
            o.seconds = 2;
            o.outWav = out;
            o.progress = false;
            o.realtime = false;
            o.playMarginNanos = 2000000000;
            return simRunDemo(o);
        },
        {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::string holder = run.out.substr(0, run.out.find('\n')).substr(7);
    EXPECT_NE(run.err.find("boardsim demo: the Encoder cannot bind UDP port 49500: it is taken by process " + holder +
                           " ("),
              std::string::npos)
        << run.out << run.err;
    EXPECT_NE(run.err.find("run the demo beside it with --netns"), std::string::npos) << run.err;
    EXPECT_FALSE(reportSays(run, "result")) << "no report of a stream that never began\n" << run.out;
}

TEST(UnitUp, TheHolderOfAPortIsNamed)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t size = sizeof local;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &size), 0);
    std::string holders = simUdpPortHolders(ntohs(local.sin_port));
    close(s);
    EXPECT_NE(holders.find(std::to_string(getpid()) + " ("), std::string::npos) << holders;
    EXPECT_EQ(simUdpPortHolders(ntohs(local.sin_port)), "") << "a closed socket holds nothing";
}

// Interrupted mid-stream, the run reports what streamed but does not call
// it a success: its result says interrupted, its status is the shell's for
// the signal.
// A device that plays every frame it is handed, and an Encoder that stops
// for five seconds mid-stream: what waited in its socket meanwhile must not
// become lasting delay. Handed every frame, the device would play the rest
// of the stream five seconds late.
// The frames the Decoder's hardware model has captured so far in a run kept
// in `kept`; 0 before its figures are written.
unsigned long capturedSoFar(const std::string& kept)
{
    std::string stats = readFile(kept + "/decoder" + simHwStatsPath);
    size_t at = stats.find("captured ");
    return at == std::string::npos ? 0 : std::strtoul(stats.c_str() + at + 9, nullptr, 10);
}

// The pid of the Encoder's daemon in a run kept in `kept`, as its board's
// process table has it; 0 before it is up.
int encoderDaemonPid(const std::string& kept)
{
    int pid = 0;
    if (DIR* d = opendir((kept + "/encoder/sim/processes").c_str())) {
        while (const dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 10 && name.compare(name.size() - 10, 10, "-talkbackd") == 0)
                pid = std::stoi(name.substr(0, name.size() - 10));
        }
        closedir(d);
    }
    return pid;
}

TEST_F(Demo, AStalledEncoderLeavesNoLastingDelayOnADeviceThatQueues)
{
    std::string kept = dir.path + "/kept", csv = dir.path + "/frames.csv";
    constexpr unsigned stallSeconds = 5;
    std::atomic<bool> runOver{false};
    std::atomic<unsigned long> resumedAt{0};   // frames captured when the Encoder went on
    // Once the stream has run for ten frames (two seconds), the Encoder's
    // daemon stops for five seconds.
    std::thread stall([&] {
        int pid = 0;
        while (!runOver && (capturedSoFar(kept) < 10 || (pid = encoderDaemonPid(kept)) == 0))
            usleep(50000);
        if (runOver)
            return;
        kill(pid, SIGSTOP);
        sleep(stallSeconds);
        resumedAt = capturedSoFar(kept);
        kill(pid, SIGCONT);
    });
    ChildRun run = runDemo({"demo", "--seconds", "14", "--quiet", "--player", "queue", "--keep", kept, "--out",
                            dir.path + "/out.wav", "--csv", csv},
                           {.stopAfter = {}, .timeoutSeconds = 90, .ownNetwork = true});
    runOver = true;
    stall.join();
    ASSERT_TRUE(run.exited) << run.out << run.err;
    ASSERT_GT(resumedAt, 0u) << "the Encoder was never stalled\n" << run.out;
    EXPECT_TRUE(reportSays(run, "dropped late by the Encoder ")) << run.out;
    std::string header;
    std::vector<std::vector<std::string>> rows = csvRows(csv, &header);
    // Play-out minus capture tick of the frames captured from three seconds
    // after the Encoder went on: what waited in its socket is past by then.
    std::vector<double> lastDelays;
    for (const std::vector<std::string>& r : rows)
        if (r.size() == 6 && r[5] == "played" && std::strtoul(r[1].c_str(), nullptr, 10) >= resumedAt + 16)
            lastDelays.push_back(std::strtod(r[4].c_str(), nullptr) - std::strtod(r[2].c_str(), nullptr));
    ASSERT_GE(lastDelays.size(), 5u) << run.out;
    // The margin is 2 s here; the stall's backlog, played, would show as 7.
    // Half the stall apart from that, so that no scheduling delay reaches it.
    for (double d : lastDelays)
        EXPECT_LT(d, 2000 + 192 + stallSeconds * 1000 / 2) << run.out;
}

TEST_F(Demo, AnInterruptedRunSaysSo)
{
    struct Case {
        int sig;
        int status;
        const char* result;
    };
    for (const Case& c :
         {Case{SIGINT, 130, "  result   interrupted (SIGINT)"}, Case{SIGTERM, 143, "  result   interrupted (SIGTERM)"},
          Case{SIGHUP, 129, "  result   interrupted (SIGHUP)"}}) {
        std::string kept = dir.path + "/kept" + std::to_string(c.sig);
        ChildRun run = runChild(
            [&] {
                // Interrupts the run once it streams: two frames captured.
                std::thread([&] {
                    for (;;) {
                        std::string stats = readFile(kept + "/decoder" + simHwStatsPath);
                        size_t at = stats.find("captured ");
                        if (at != std::string::npos && std::strtoul(stats.c_str() + at + 9, nullptr, 10) >= 2)
                            break;
                        usleep(50000);
                    }
                    kill(getpid(), c.sig);
                }).detach();
                SimDemoOptions o;
                o.seconds = 60;
                o.outWav = dir.path + "/out.wav";
                o.progress = false;
                o.realtime = false;
                o.playMarginNanos = 2000000000;
                o.keepDir = kept;
                return simRunDemo(o);
            },
            {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_TRUE(reportSays(run, "interrupted: the report covers what streamed so far")) << run.out;
        EXPECT_TRUE(reportSays(run, c.result)) << run.out;
        EXPECT_FALSE(reportSays(run, "result   ok")) << run.out;
    }
}

// The progress lines count consistently: of the captured frames, those
// played or dropped were sent first, so no line shows more of them than
// sent, nor more sent than captured, and no count goes back. The play-out
// margin is the usual 40 ms, so that frames are played within the frame
// time they were sent in; a late frame only counts later and cannot break
// the check. At that margin a busy machine may make a frame late for the
// player (an underrun, a frame dropped as stale), which fails the run's
// verdict: that is the benchmarks' to measure. Nothing is lost or changed
// on the way, however busy the machine.
TEST_F(Demo, TheProgressLinesNeverShowMorePlayedThanSent)
{
    ChildRun run = runBoardsim({"demo", "--seconds", "4", "--margin-ms", "40", "--out", dir.path + "/out.wav"},
                               {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_TRUE(run.status == 0 || (run.status == 1 && reportSays(run, "  result   FAILED: "))) << run.status << "\n"
                                                                                                << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "           lost 0, ")) << run.out;
    EXPECT_FALSE(reportSays(run, "DIFFERS")) << run.out;
    // (Into a pipe, each is a line of its own that ends with its text.)
    std::regex progress("captured ([0-9]+)  sent ([0-9]+)  played or dropped ([0-9]+) of them\n");
    int lines = 0;
    unsigned long lastCaptured = 0, lastSent = 0, lastDone = 0;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), progress); it != std::sregex_iterator();
         ++it, ++lines) {
        unsigned long captured = std::stoul((*it)[1]), sent = std::stoul((*it)[2]), done = std::stoul((*it)[3]);
        EXPECT_LE(done, sent) << it->str();
        EXPECT_LE(sent, captured) << it->str();
        EXPECT_GE(captured, lastCaptured) << it->str();
        EXPECT_GE(sent, lastSent) << it->str();
        EXPECT_GE(done, lastDone) << it->str();
        lastCaptured = captured, lastSent = sent, lastDone = done;
    }
    // One line as the stream begins, and one more by the time the capture
    // has ended, however late the machine let the demo look: a run of four
    // seconds cannot end before a second has passed.
    EXPECT_GE(lines, 2) << run.out;
}

// With no file to compare, the output is not called different: the run is
// judged on its counts.
TEST_F(Demo, AnOutputThatIsNoFileIsJudgedOnItsCounts)
{
    ChildRun run = runDemo({"demo", "--seconds", "2", "--quiet", "--out", "/dev/null"},
                           {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "  output   /dev/null: not a file, nothing to compare with the input; the run is "
                                "judged on its counts"))
        << run.out;
    EXPECT_FALSE(reportSays(run, "DIFFERS")) << run.out;
    EXPECT_TRUE(reportSays(run, "  result   ok")) << run.out;
}

TEST_F(Demo, AnOutputThatCannotBeWrittenStopsTheDemo)
{
    ChildRun run =
        runBoardsim({"demo", "--seconds", "2", "--quiet", "--out", "/dev/full", "--keep", dir.path + "/kept"},
                    {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("boardsim hw: cannot write /dev/full: No space left on device"), std::string::npos)
        << run.err;
    EXPECT_TRUE(reportSays(run, "  ended    Encoder hardware (exit status 1) before the demo stopped it")) << run.out;
    EXPECT_TRUE(reportSays(run, "  output   /dev/full: no frame was played, nothing to compare with the input"))
        << run.out;
    EXPECT_TRUE(reportSays(run, "result   FAILED: ")) << run.out;
    EXPECT_TRUE(reportSays(run, "Encoder hardware ended early")) << "the verdict names what failed\n" << run.out;
}

TEST_F(Demo, RefusesWhatCannotWork)
{
    writeFile(dir.path + "/stereo.wav",
              std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x40\x1f\0\0\0\x7d\0\0\x04\0\x10\0"
                          "data\0\0\0\0",
                          44));
    ASSERT_EQ(mkfifo((dir.path + "/fifo.wav").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c :
         {Case{{"demo", "--multicast"}, "--multicast needs --netns"},
          Case{{"demo", "--seconds", "0"}, "--seconds takes"},
          Case{{"demo", "--in", dir.path + "/stereo.wav"}, "accepted is a WAV file of 16-bit PCM, mono, 8000 Hz"},
          Case{{"demo", "--in", dir.path + "/missing.wav"}, "missing.wav"},
          Case{{"demo", "--in", "/dev/zero"}, "/dev/zero: not a regular file (a character device)"},
          Case{{"demo", "--in", dir.path + "/fifo.wav"}, "fifo.wav: not a regular file (a FIFO)"},
          Case{{"demo", "--seconds", "0.5"}, "--seconds takes a number of seconds from 1 to 3600"},
          Case{{"demo", "--out", dir.path + "/same", "--csv", dir.path + "/same"},
               "--csv " + dir.path + "/same is the output WAV file too"},
          Case{{"demo", "--netns", "--multicast", "--encoders", "65"},
               "--encoders takes a number of Encoders from 1 to 64, not 65"},
          Case{{"demo", "--netns", "--multicast", "--encoders", "0"}, "from 1 to 64, not 0"},
          Case{{"demo", "--netns", "--multicast", "--encoders", "two"}, "from 1 to 64, not two"},
          Case{{"demo", "--encoders", "2"}, "--encoders needs --netns --multicast"},
          Case{{"demo", "--netns", "--encoders", "2"}, "--encoders needs --netns --multicast"},
          Case{{"demo", "--netns", "--multicast", "--encoders", "2", "--out", "/dev/null"},
               "--out /dev/null is not a file: with --encoders 2 the outputs are named after it "
               "(/dev/null-1 to /dev/null-2)"},
          Case{{"demo", "--csv", dir.path + "/no/such/dir/frames.csv"},
               "--csv " + dir.path + "/no/such/dir/frames.csv: No such file or directory"}}) {
        ChildRun run = runBoardsim(c.args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(AudioHw, ARestartedPlayerSkipsTheBacklog)
{
    TempBoard board = encoderBoard();
    AudioRing queue;
    ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &queue));
    AudioFrame f{};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(simPlaybackQueuePush(queue, f));
    std::string out = board.path("/tmp/out.wav");
    // A second of playing time: the backlog would fill about five frames.
    ChildRun run = runBoardsim({"hw", board.root, "--out", out}, {.stopAfter = "skipped", .timeoutSeconds = 20});
    EXPECT_NE(run.out.find("boardsim hw: 5 frames written before this start skipped"), std::string::npos) << run.out;
    std::vector<int16_t> samples;
    std::string why;
    EXPECT_FALSE(wavRead(out, &samples, &why)) << samples.size() << " samples played from before the start";
    EXPECT_NE(why.find("it holds no samples"), std::string::npos) << why;
}

TEST(DaemonSafety, RefusesASecondDaemonOnTheBoard)
{
    TempBoard board = decoderBoard();
    int held = open(board.path(simDaemonLockPath).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);   // as a running daemon holds it
    ChildRun run = runBoardsim({"daemon", board.root});
    close(held);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("a daemon already runs on " + board.root), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing of the daemon ran";
}

TEST(DaemonSafety, RefusesANonLoopbackPeerInTheMachinesNetwork)
{
    TempBoard board = decoderBoard();
    ASSERT_EQ(env_set_at(pathEnvData, "PEER_IP", "192.168.0.161"), 0);
    ChildRun run = runBoardsim({"daemon", board.root});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("not a loopback address"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing of the daemon ran";
}

}   // namespace
