/*
 * A thread sleeps until absolute deadlines one period apart and tallies how late it woke in one
 * Probe shared by the whole process. Starting clears the tallies before the thread exists, and
 * stopping joins it before reading them, so the plain fields need no lock. Each successful start
 * needs a stop before the next start.
 */
#include "boardsim/demo/wake_probe.h"

#include "board/monotonic_clock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace {

// Latencies in 10-µs steps up to 200 ms; beyond, the last bucket (the
// maximum is kept exactly).
constexpr uint64_t bucketNanos = 10000;
constexpr size_t buckets = 20000;
constexpr size_t maxStalls = 100000;

struct Probe {
    pthread_t thread{};
    bool running = false;
    std::atomic<bool> stop{false};
    std::array<uint32_t, buckets> histogram{};
    uint64_t wakes = 0, sumNanos = 0, maxNanos = 0;
    std::vector<SimWakeStall> stalls;
    std::string priority;
};
Probe probe;

void* run(void*)
{
    uint64_t due = monotonicNanos() + simWakeProbePeriodNanos;
    while (!probe.stop.load(std::memory_order_relaxed)) {
        monotonicSleepUntil(due);
        uint64_t woke = monotonicNanos();
        uint64_t late = woke > due ? woke - due : 0;
        ++probe.wakes;
        probe.sumNanos += late;
        probe.maxNanos = std::max(probe.maxNanos, late);
        ++probe.histogram[std::min<uint64_t>(late / bucketNanos, buckets - 1)];
        if (late >= simWakeStallNanos && probe.stalls.size() < maxStalls)
            probe.stalls.push_back({due, late});
        // After a stall the missed wake-ups are skipped, not made up.
        due += simWakeProbePeriodNanos;
        // Woken at 10.2 ms for a deadline of 10 ms, the thread keeps 11 ms as its next; woken at
        // 13.4 ms, it starts afresh with 14.4 ms.
        if (due <= woke)
            due = woke + simWakeProbePeriodNanos;
    }
    return nullptr;
}

// Rounds the wanted rank up and answers with the upper edge of the bucket that reaches it, capped
// at the exact maximum: of three wake-ups the median is the second.
double percentileUs(double p)
{
    uint64_t want = static_cast<uint64_t>(static_cast<double>(probe.wakes) * p + 0.999999);
    uint64_t seen = 0;
    for (size_t i = 0; i < buckets; ++i) {
        seen += probe.histogram[i];
        if (seen >= want && want > 0)
            return std::min(static_cast<double>((i + 1) * bucketNanos), static_cast<double>(probe.maxNanos)) / 1000;
    }
    return static_cast<double>(probe.maxNanos) / 1000;
}

}   // namespace

bool simWakeProbeStart(int priority, std::string* refused)
{
    probe.stop = false;
    probe.histogram.fill(0);
    probe.wakes = probe.sumNanos = probe.maxNanos = 0;
    probe.stalls.clear();
    probe.priority = "normal";
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A non-zero start value sends priority 0 to the plain creation below, the way a refusal goes.
    int rc = EINVAL;
    if (priority > 0) {
        sched_param param{};
        param.sched_priority = priority;
        // Without this the thread would inherit its creator's scheduling, and the policy and
        // priority set below would be ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &param);
        rc = pthread_create(&probe.thread, &attr, run, nullptr);
        if (rc == 0)
            probe.priority = "SCHED_FIFO " + std::to_string(priority);
        else if (refused)
            *refused = strerror(rc);
    }
    if (rc != 0)
        rc = pthread_create(&probe.thread, nullptr, run, nullptr);
    pthread_attr_destroy(&attr);
    probe.running = rc == 0;
    return probe.running;
}

SimWakeFigures simWakeProbeStop()
{
    SimWakeFigures f;
    if (!probe.running)
        return f;
    probe.stop = true;
    pthread_join(probe.thread, nullptr);
    probe.running = false;
    f.wakes = probe.wakes;
    f.averageUs = probe.wakes ? static_cast<double>(probe.sumNanos) / static_cast<double>(probe.wakes) / 1000 : 0;
    f.medianUs = percentileUs(0.5);
    f.p99Us = percentileUs(0.99);
    f.maxUs = static_cast<double>(probe.maxNanos) / 1000;
    f.stalls = probe.stalls;
    f.priority = probe.priority;
    return f;
}

// A stall counts if its span, from due to due + late, overlaps the `before` ns up to `when`. For
// 100 ms and 20 ms, a stall due at 70 ms and 15 ms late counts; one 5 ms late ends too soon.
// `*which` points into the caller's vector and is set only on a match.
bool simWakeHeldUp(const std::vector<SimWakeStall>& stalls, uint64_t when, uint64_t before, uint64_t longest,
                   const SimWakeStall** which)
{
    const uint64_t from = when > before ? when - before : 0;
    for (const SimWakeStall& s : stalls)
        if (s.late >= longest && s.due <= when && s.due + s.late >= from) {
            if (which)
                *which = &s;
            return true;
        }
    return false;
}
