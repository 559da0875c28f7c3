// The network model's schedule, on a clock of the test's own: arrival times
// go in, departure times (or a loss) come out, so that each rule can be
// checked exactly, whatever the machine is doing.
#include "boardsim/net/net_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Times in the model are whole nanoseconds; these two let the tests write 20 * ms for 20'000'000.
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000'000'000;

NetProfile profileOf(const std::string& text)
{
    NetProfile p;
    std::string why;
    // A failed parse is reported but does not stop the test, which goes on with whatever p then
    // holds.
    EXPECT_TRUE(netParseProfile(text, &p, &why)) << text << ": " << why;
    return p;
}

// The fates of `count` packets arriving `spacing` apart from `start`.
std::vector<NetFate> run(NetModel& m, size_t count, uint64_t spacing, uint64_t start = 5 * s)
{
    // Packet i arrives at start + i * spacing, and the model sees arrivals in rising order. Its
    // state and counts stay in m, so a second call on the same model would add to the first one's
    // counts.
    std::vector<NetFate> fates;
    for (size_t i = 0; i < count; ++i)
        fates.push_back(netModelPass(m, start + i * spacing));
    return fates;
}

TEST(NetModel, TheGeneratorIsSplitmix64OnEveryMachine)
{
    // The published first outputs of splitmix64 from state 0.
    uint64_t state = 0;
    // Each call also advances the state, so the order of these three lines matters. Any change to
    // the generator would change the schedule that a given seed produces.
    EXPECT_EQ(netRandom(&state), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(netRandom(&state), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(netRandom(&state), 0x06C45D188009454Full);
}

TEST(NetModel, AHoldReleasesEverythingAtItsEndInOrder)
{
    // The numbers repeat what the profile text says, so the expected times are worked out here
    // without relying on the parser's result.
    struct Case {
        const char* profile;
        uint64_t delay, hold, every, spacing;
    };
    // In the first case packets come every 20 ms from 3 s, and the first hold covers 13.0 s to
    // 13.3 s. Packet 500, due at 13.0 s, waits until 13.3 s; packet 515, due at 13.3 s, leaves on
    // time.
    for (const Case& c : {Case{"hold=300ms/10s", 0, 300 * ms, 10 * s, 20 * ms},
                          Case{"delay=5ms,hold=1s/20s", 5 * ms, 1 * s, 20 * s, 192 * ms},
                          Case{"delay=1ms,hold=50ms/1s", 1 * ms, 50 * ms, 1 * s, 7 * ms}}) {
        SCOPED_TRACE(c.profile);
        NetModel m = netModelStart(profileOf(c.profile), 1);
        const uint64_t start = 3 * s;
        // Enough packets to reach almost to the end of the third period, which takes in the holds
        // at one and at two periods.
        std::vector<NetFate> fates = run(m, 3 * c.every / c.spacing, c.spacing, start);
        uint64_t held = 0, previous = 0;
        for (size_t i = 0; i < fates.size(); ++i) {
            ASSERT_FALSE(fates[i].lost);
            // The fixed delay comes first: whether a packet is held depends on when it would
            // leave, not on when it arrived.
            uint64_t due = start + i * c.spacing + c.delay;
            // The holds count from the first packet: the first at one period.
            uint64_t since = due - start, k = since / c.every;
            // Without k >= 1 the first packet, with since equal to 0 when there is no delay, would
            // count as held. The end of the hold is exclusive.
            bool inHold = k >= 1 && since - k * c.every < c.hold;
            EXPECT_EQ(fates[i].leaveNs, inHold ? start + k * c.every + c.hold : due) << "packet " << i;
            EXPECT_GE(fates[i].leaveNs, previous) << "packet " << i;
            previous = fates[i].leaveNs;
            held += inHold;
        }
        // Guards against a run in which no packet met a hold, where the checks above would prove
        // nothing about holding.
        EXPECT_GT(held, 1u);
        EXPECT_EQ(m.counts.held, held);
    }
}

TEST(NetModel, JitterDelaysWithinItsBoundsAndKeepsTheOrder)
{
    NetModel m = netModelStart(profileOf("delay=2ms,jitter=20ms"), 3);
    std::vector<NetFate> fates = run(m, 5000, 1 * ms);
    uint64_t previous = 0, least = UINT64_MAX, most = 0;
    for (size_t i = 0; i < fates.size(); ++i) {
        uint64_t arrival = 5 * s + i * ms;
        EXPECT_GE(fates[i].leaveNs, previous);
        previous = fates[i].leaveNs;
        // A packet may wait behind one before it, beyond its own jitter.
        EXPECT_GE(fates[i].leaveNs, arrival + 2 * ms);
        // Waiting behind an earlier packet cannot break this limit: the one before arrived 1 ms
        // sooner, so its own latest departure is 1 ms earlier.
        EXPECT_LE(fates[i].leaveNs, arrival + 22 * ms);
        least = std::min(least, fates[i].leaveNs - arrival);
        most = std::max(most, fates[i].leaveNs - arrival);
    }
    // The draws cover the range.
    EXPECT_LT(least, 3 * ms);
    EXPECT_GT(most, 20 * ms);
}

TEST(NetModel, RatesComeOutAsGivenOverManyPackets)
{
    struct Case {
        const char* profile;
        // A pointer to member, so that one loop can check a different counter for each case.
        uint64_t NetCounts::*count;
        double rate;
    };
    constexpr size_t packets = 100'000;
    // The duplicate rate of bad-wifi is scaled by 0.95 because only packets that survive the 5%
    // loss can be duplicated: about 950 in 100,000, not 1,000.
    for (const Case& c :
         {Case{"loss=1%", &NetCounts::lost, 0.01}, Case{"loss=5%,loss-burst=4", &NetCounts::lost, 0.05},
          Case{"dup=1%", &NetCounts::duplicated, 0.01}, Case{"bad-wifi", &NetCounts::lost, 0.05},
          Case{"bad-wifi", &NetCounts::duplicated, 0.01 * 0.95}, Case{"reorder=1%", &NetCounts::reordered, 0.01}}) {
        SCOPED_TRACE(c.profile);
        // With a fixed seed the counts are the same on each run, so the 20% margin below cannot
        // fail by chance. For loss=1% it accepts 801 to 1,199 losses.
        NetModel m = netModelStart(profileOf(c.profile), 42);
        std::vector<NetFate> fates = run(m, packets, 192 * ms);
        double expected = c.rate * packets;
        double got = static_cast<double>(m.counts.*c.count);
        EXPECT_GT(got, 0.8 * expected);
        EXPECT_LT(got, 1.2 * expected);
        EXPECT_EQ(m.counts.packets, packets);
        size_t lost =
            static_cast<size_t>(std::count_if(fates.begin(), fates.end(), [](const NetFate& f) { return f.lost; }));
        EXPECT_EQ(lost, m.counts.lost);
    }
}

TEST(NetModel, LossesComeInRunsOfTheGivenLength)
{
    struct Case {
        const char* profile;
        double least, most;   // the mean run of losses
    };
    // Independent losses at 5% still fall side by side now and then, giving a mean run of 1 /
    // 0.95, about 1.05. The burst cases allow 20% either way around 4 and 10.
    for (const Case& c : {Case{"loss=5%", 1.0, 1.2}, Case{"loss=5%,loss-burst=4", 3.2, 4.8},
                          Case{"loss=2%,loss-burst=10", 8.0, 12.0}}) {
        SCOPED_TRACE(c.profile);
        NetModel m = netModelStart(profileOf(c.profile), 9);
        std::vector<NetFate> fates = run(m, 200'000, 1 * ms);
        size_t runs = 0, lost = 0;
        for (size_t i = 0; i < fates.size(); ++i) {
            lost += fates[i].lost;
            // A run is counted at its first loss only. Lost, lost, passed, lost gives three losses
            // in two runs, a mean of 1.5.
            runs += fates[i].lost && (i == 0 || !fates[i - 1].lost);
        }
        // Enough runs for the mean to be steady, and a stop before a division by zero.
        ASSERT_GT(runs, 100u);
        double mean = static_cast<double>(lost) / static_cast<double>(runs);
        EXPECT_GE(mean, c.least);
        EXPECT_LE(mean, c.most);
    }
}

TEST(NetModel, AReorderedPacketLeavesJustAfterTheNextOne)
{
    // Every packet that can wait does: each second one overtakes the one before.
    NetModel m = netModelStart(profileOf("delay=1ms,reorder=100%"), 1);
    std::vector<NetFate> fates = run(m, 10, 192 * ms);
    std::vector<std::pair<uint64_t, size_t>> leaving;   // as a forwarder applies the fates
    for (size_t i = 0; i < fates.size(); ++i) {
        leaving.push_back({fates[i].leaveNs, i});
        // The earlier packet's fate was already returned with its latest departure time. Its real
        // one comes with the fate of the packet that overtakes it, so a caller must be able to
        // replace the time of a packet still waiting.
        if (fates[i].releasesWaiting) {
            ASSERT_GT(i, 0u);
            EXPECT_GT(fates[i].releaseNs, fates[i].leaveNs);
            leaving[i - 1].first = fates[i].releaseNs;
        }
        // Even at 100% the overtaking packet does not wait in its turn, so the roles alternate: 0
        // waits, 1 releases it, 2 waits.
        EXPECT_EQ(fates[i].waitsToBeOvertaken, i % 2 == 0) << i;
    }
    std::sort(leaving.begin(), leaving.end());
    std::vector<size_t> order;
    for (const auto& l : leaving)
        order.push_back(l.second);
    EXPECT_EQ(order, (std::vector<size_t>{1, 0, 3, 2, 5, 4, 7, 6, 9, 8}));
    EXPECT_EQ(m.counts.reordered, 5u);

    // None comes to overtake it in time: it leaves at its latest, not reordered.
    NetModel late = netModelStart(profileOf("reorder=100%"), 1);
    NetFate first = netModelPass(late, 10 * s);
    // Arrives 1 ms after the first packet's latest departure, so there is nothing left to
    // overtake.
    NetFate second = netModelPass(late, 10 * s + netReorderWaitNs + 1 * ms);
    EXPECT_TRUE(first.waitsToBeOvertaken);
    EXPECT_EQ(first.leaveNs, 10 * s + netReorderWaitNs);
    EXPECT_FALSE(second.releasesWaiting);
    EXPECT_EQ(late.counts.reordered, 0u);
}

TEST(NetModel, TheSameSeedGivesTheSameSchedule)
{
    auto schedule = [](uint64_t seed) {
        NetModel m = netModelStart(profileOf("bad-wifi"), seed);
        std::vector<uint64_t> out;
        // Each fate is flattened into seven numbers in packet order, so comparing two vectors
        // compares the complete schedules.
        for (const NetFate& f : run(m, 3000, 96 * ms))
            out.insert(out.end(), {f.lost, f.leaveNs, f.duplicated, f.copyLeaveNs, f.waitsToBeOvertaken,
                                   f.releasesWaiting, f.releaseNs});
        return out;
    };
    EXPECT_EQ(schedule(1), schedule(1));
    EXPECT_NE(schedule(1), schedule(2));
}

TEST(NetModel, ADuplicateFollowsItsOriginal)
{
    // Jitter of at most 5 ms against a spacing of 10 ms lets each original leave before the next
    // packet arrives.
    NetModel m = netModelStart(profileOf("jitter=5ms,dup=100%"), 4);
    for (const NetFate& f : run(m, 100, 10 * ms)) {
        ASSERT_TRUE(f.duplicated);
        EXPECT_EQ(f.copyLeaveNs, f.leaveNs + netFollowGapNs);
    }
    EXPECT_EQ(m.counts.duplicated, 100u);
}

TEST(NetProfileParse, ProfilesAndItems)
{
    // Two ways to the same text: parsing the name, and parsing the explicit items that
    // netProfileText prints for it.
    for (const NetNamedProfile& n : netProfiles) {
        SCOPED_TRACE(std::string(n.name));
        NetProfile p = profileOf(std::string(n.name));
        EXPECT_EQ(netProfileText(p), netProfileText(n.profile));
        // The explicit form says the same.
        EXPECT_EQ(netProfileText(profileOf(netProfileText(n.profile))), netProfileText(n.profile));
    }
    NetProfile p = profileOf("delay=5ms,jitter=0.2ms,loss=1.5%,loss-burst=3,dup=1%,reorder=0.25%,hold=300ms/10s");
    EXPECT_EQ(p.delayNs, 5 * ms);
    EXPECT_EQ(p.jitterNs, 200'000u);
    EXPECT_EQ(p.lossPpm, 15'000u);
    EXPECT_EQ(p.lossBurst, 3u);
    EXPECT_EQ(p.dupPpm, 10'000u);
    EXPECT_EQ(p.reorderPpm, 2'500u);
    EXPECT_EQ(p.holdNs, 300 * ms);
    EXPECT_EQ(p.holdEveryNs, 10 * s);
    // The text is normalised rather than echoed: 0.2ms went in and 200us comes out.
    EXPECT_EQ(netProfileText(p), "delay=5ms,jitter=200us,loss=1.5%,loss-burst=3,dup=1%,reorder=0.25%,hold=300ms/10s");
    // A profile's figures changed by the items after it, the others kept.
    NetProfile changed = profileOf("wifi,loss=2%");
    EXPECT_EQ(changed.lossPpm, 20'000u);
    // Index 1 has to be the wifi entry, so reordering netProfiles breaks these two checks.
    EXPECT_EQ(changed.jitterNs, netProfiles[1].profile.jitterNs);
    EXPECT_EQ(changed.holdNs, netProfiles[1].profile.holdNs);
}

TEST(NetProfileParse, BadInputIsNamedAndChangesNothing)
{
    struct Case {
        const char* text;
        const char* says;
    };
    // The quoted part of each message is the offending item alone. In the last case delay=5ms is
    // valid and only speed=3 is named.
    for (const Case& c :
         {Case{"", "needs a profile"}, Case{"wlan", "\"wlan\" is no profile"},
          Case{"jitter=20", "\"jitter=20\" needs its unit"}, Case{"delay=5min", "\"delay=5min\" has an unknown unit"},
          Case{"delay=-5ms", "\"delay=-5ms\" takes a time"}, Case{"delay=2h", "\"delay=2h\" has an unknown unit"},
          Case{"delay=3601s", "\"delay=3601s\" is longer than an hour"},
          Case{"loss=1", "\"loss=1\" takes a percentage"}, Case{"loss=101%", "\"loss=101%\" is more than 100%"},
          Case{"dup=x%", "\"dup=x%\" takes a percentage"},
          Case{"loss-burst=0", "\"loss-burst=0\" takes a whole number"},
          Case{"loss-burst=2.5", "\"loss-burst=2.5\" takes a whole number"},
          Case{"hold=300ms", "\"hold=300ms\" takes HOLD/EVERY"},
          Case{"hold=10s/1s", "\"hold=10s/1s\" holds longer than its period"},
          Case{"hold=300ms/10", "\"hold=300ms/10\" needs its unit"}, Case{"wifi,,loss=1%", "an empty item"},
          Case{"loss=1%,", "an empty item"}, Case{"loss=1%,wifi", "\"wifi\" is a profile: a profile comes first"},
          Case{"delay=5ms,speed=3", "\"speed=3\" is no known item"}}) {
        NetProfile p = profileOf("lan");
        NetProfile before = p;
        std::string why;
        EXPECT_FALSE(netParseProfile(c.text, &p, &why)) << c.text;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
        // This matters most where a good item precedes the bad one: the 5 ms delay read before
        // speed=3 must not reach the caller's profile.
        EXPECT_EQ(netProfileText(p), netProfileText(before)) << c.text;
    }
}

}   // namespace
