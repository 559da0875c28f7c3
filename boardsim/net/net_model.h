// A model of the network between the units: when each packet the Decoder
// sends leaves towards the Encoders, or that it never does.
//
// A packet (one IPv4 datagram, whatever its fragments) is delayed by
// `delay` plus up to `jitter` more, drawn evenly; the packets keep their
// order (jitter alone never reorders). Loss is random, each packet on its
// own, or in runs of `lossBurst` packets on average at the same overall rate
// (a two-state chain: lossy runs and clean stretches). A duplicated packet
// leaves a second time just after the first. A reordered packet waits for
// the next packet and leaves just after it. A hold blocks the link for
// `hold` once every `holdEvery`, counted from the first packet: whatever
// would leave in it waits, and all of it leaves at its end, in order, as a
// Wi-Fi link does when it comes back.
//
// Plain arithmetic on times the caller passes in (ns on any clock), with a
// small random generator of its own on fixed-width integers, so that a seed
// gives the same schedule on every machine, x86-64 and big-endian PowerPC
// alike, and the rules can be checked without a clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t netPpm = 1'000'000;   // rates are in parts per million
// A duplicate, and a reordered packet, leave this long after the packet
// they follow: after all of its fragments, which arrive within microseconds.
inline constexpr uint64_t netFollowGapNs = 1'000'000;
// A reordered packet waits at most this long for a packet to overtake it.
inline constexpr uint64_t netReorderWaitNs = 1'000'000'000;

struct NetProfile {
    uint64_t delayNs = 0;       // the least delay of every packet
    uint64_t jitterNs = 0;      // plus up to this much more
    uint32_t lossPpm = 0;       // packets lost, overall
    uint32_t lossBurst = 1;     // mean run of losses, in packets; 1: each loss on its own
    uint32_t dupPpm = 0;        // packets that also leave a second time
    uint32_t reorderPpm = 0;    // packets overtaken by the next one
    uint64_t holdNs = 0;        // nothing passes for this long ...
    uint64_t holdEveryNs = 0;   // ... once in this long (0: never)
};

struct NetNamedProfile {
    std::string_view name;
    NetProfile profile;
    std::string_view about;   // for the help and the README
};

inline constexpr std::array<NetNamedProfile, 3> netProfiles = {{
    {"lan", {.delayNs = 100'000, .jitterNs = 200'000}, "a wired LAN: 0.1 ms delay, 0.2 ms jitter"},
    {"wifi",
     {.delayNs = 2'000'000,
      .jitterNs = 20'000'000,
      .lossPpm = 10'000,
      .holdNs = 300'000'000,
      .holdEveryNs = 10'000'000'000},
     "a Wi-Fi link: 2 ms delay, 20 ms jitter, 1 % loss, a 300-ms hold every 10 s"},
    {"bad-wifi",
     {.delayNs = 5'000'000,
      .jitterNs = 80'000'000,
      .lossPpm = 50'000,
      .lossBurst = 4,
      .dupPpm = 10'000,
      .reorderPpm = 10'000,
      .holdNs = 1'000'000'000,
      .holdEveryNs = 20'000'000'000},
     "a poor Wi-Fi link: 5 ms delay, 80 ms jitter, 5 % loss in runs of 4, 1 % duplicated, 1 % reordered, a 1-s hold "
     "every 20 s"},
}};

// The keys of the explicit form, for the help and for messages.
inline constexpr const char* netKeysHelp =
    "delay=TIME, jitter=TIME, loss=RATE%, loss-burst=PACKETS, dup=RATE%, reorder=RATE%, hold=TIME/TIME";

// A profile name, or items "key=value" separated by commas, after an
// optional profile name whose figures they change ("wifi,loss=2%"). TIME
// is a decimal number with its unit (ns, us, ms, s); RATE a percentage.
// False, with `why` naming the bad item and what it takes, for anything
// else; *out is then untouched.
bool netParseProfile(std::string_view text, NetProfile* out, std::string* why);

// The profile in the explicit form ("delay=2ms,jitter=20ms,loss=1%,...").
std::string netProfileText(const NetProfile& p);

struct NetCounts {
    uint64_t packets = 0;
    uint64_t held = 0;   // made to wait by a hold
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;   // overtaken by the packet after them
};

struct NetModel {
    NetProfile profile;
    uint64_t random = 0;   // the generator's state (splitmix64)
    bool started = false;
    uint64_t originNs = 0;      // the first packet's arrival: the holds count from it
    uint64_t lastLeaveNs = 0;   // no packet leaves before the one before it
    bool inLossRun = false;
    bool backWaiting = false;      // a packet is waiting to be overtaken
    uint64_t backLatestNs = 0;     // when it leaves if none overtakes it
    bool backDuplicated = false;   // and it has a copy
    uint32_t lossEnterPpm = 0;     // a clean stretch's chance, per packet, of turning lossy
    NetCounts counts;
};

// A packet's fate.
struct NetFate {
    bool lost = false;
    uint64_t leaveNs = 0;   // for a packet waiting to be overtaken: its latest
    bool duplicated = false;
    uint64_t copyLeaveNs = 0;
    bool waitsToBeOvertaken = false;
    // The packet waiting to be overtaken now leaves, at releaseNs, just
    // after this one.
    bool releasesWaiting = false;
    uint64_t releaseNs = 0;
    uint64_t releaseCopyNs = 0;   // its copy's, when it has one
};

NetModel netModelStart(const NetProfile& profile, uint64_t seed);

// The fate of the packet that arrives at `arrivalNs` (not before the one
// before it), with the counts updated.
NetFate netModelPass(NetModel& m, uint64_t arrivalNs);

// The generator: splitmix64, the same sequence on every machine.
uint64_t netRandom(uint64_t* state);
