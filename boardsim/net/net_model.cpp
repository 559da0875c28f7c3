#include "boardsim/net/net_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

uint64_t netRandom(uint64_t* state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// A draw below `ppm` of a million: true that often.
bool chance(NetModel& m, uint32_t ppm) { return netRandom(&m.random) % netPpm < ppm; }

// The end of the hold that `t` falls in, or `t` when it falls in none.
uint64_t afterHolds(const NetModel& m, uint64_t t)
{
    const NetProfile& p = m.profile;
    if (p.holdNs == 0 || p.holdEveryNs == 0 || t < m.originNs)
        return t;
    uint64_t since = t - m.originNs;
    uint64_t k = since / p.holdEveryNs;
    if (k == 0 || since - k * p.holdEveryNs >= p.holdNs)
        return t;
    return m.originNs + k * p.holdEveryNs + p.holdNs;
}

// Lost or not: each on its own, or by runs of losses and clean stretches,
// a run going on with a chance of 1 - 1/burst per packet, so that runs are
// `burst` long on average and the overall rate stays lossPpm.
bool lose(NetModel& m)
{
    const NetProfile& p = m.profile;
    if (p.lossBurst <= 1)
        return chance(m, p.lossPpm);
    bool lost = m.inLossRun;
    m.inLossRun = m.inLossRun ? !chance(m, netPpm / p.lossBurst) : chance(m, m.lossEnterPpm);
    return lost;
}

}   // namespace

NetModel netModelStart(const NetProfile& profile, uint64_t seed)
{
    NetModel m;
    m.profile = profile;
    m.random = seed;
    // Entering a run at p and leaving it at r = 1/burst loses p / (p + r)
    // of the packets in the long run: p = loss / (burst (1 - loss)).
    if (profile.lossBurst > 1 && profile.lossPpm > 0) {
        uint64_t clean = netPpm - std::min(profile.lossPpm, netPpm - 1);
        uint64_t enter = static_cast<uint64_t>(profile.lossPpm) * netPpm / (uint64_t{profile.lossBurst} * clean);
        m.lossEnterPpm = static_cast<uint32_t>(std::min<uint64_t>(enter, netPpm));
    }
    return m;
}

NetFate netModelPass(NetModel& m, uint64_t arrivalNs)
{
    const NetProfile& p = m.profile;
    if (!m.started) {
        m.started = true;
        m.originNs = arrivalNs;
    }
    ++m.counts.packets;
    // Every draw is made for every packet, so that one figure of a profile
    // does not shift the draws of the others.
    bool lost = lose(m);
    uint64_t jitter = p.jitterNs > 0 ? netRandom(&m.random) % (p.jitterNs + 1) : 0;
    bool duplicated = chance(m, p.dupPpm);
    bool reordered = chance(m, p.reorderPpm);

    NetFate f;
    if (lost) {
        f.lost = true;
        ++m.counts.lost;
        return f;
    }
    // Held when a hold covers its own time, or the time it would leave
    // behind the packet before it.
    uint64_t due = arrivalNs + p.delayNs + jitter;
    uint64_t released = afterHolds(m, due);
    uint64_t leave = std::max(released, m.lastLeaveNs);
    bool held = released != due;
    if (uint64_t after = afterHolds(m, leave); after != leave) {
        held = true;
        leave = after;
    }
    m.counts.held += held ? 1 : 0;
    f.leaveNs = leave;
    if (m.backWaiting) {
        // This packet overtakes the one waiting, unless that one has left
        // at its latest already.
        m.backWaiting = false;
        if (leave < m.backLatestNs) {
            f.releasesWaiting = true;
            f.releaseNs = afterHolds(m, leave + netFollowGapNs);
            f.releaseCopyNs = afterHolds(m, f.releaseNs + netFollowGapNs);
            ++m.counts.reordered;
            m.lastLeaveNs = f.releaseNs;
        } else
            m.lastLeaveNs = leave;
        reordered = false;   // one packet waits at a time
    } else
        m.lastLeaveNs = leave;
    if (reordered) {
        f.waitsToBeOvertaken = true;
        m.backWaiting = true;
        m.backDuplicated = duplicated;
        f.leaveNs = m.backLatestNs = afterHolds(m, leave + netReorderWaitNs);
        // Those after it may leave before it.
        m.lastLeaveNs = leave;
    }
    if (duplicated) {
        f.duplicated = true;
        f.copyLeaveNs = afterHolds(m, f.leaveNs + netFollowGapNs);
        ++m.counts.duplicated;
    }
    return f;
}

namespace {

// A decimal number "I" or "I.F" at the start of `s`: its whole part, and
// its fraction as `frac` over 10^`digits`; the rest of `s` after it.
bool decimal(std::string_view& s, uint64_t* whole, uint64_t* frac, uint64_t* scale)
{
    size_t i = 0;
    *whole = 0;
    *frac = 0;
    *scale = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (*whole > 1'000'000'000)
            return false;
        *whole = *whole * 10 + static_cast<uint64_t>(s[i++] - '0');
    }
    if (i == 0)
        return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t first = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (*scale < 1'000'000'000) {
                *frac = *frac * 10 + static_cast<uint64_t>(s[i] - '0');
                *scale *= 10;
            }
            ++i;
        }
        if (i == first)
            return false;
    }
    s.remove_prefix(i);
    return true;
}

struct Unit {
    std::string_view name;
    uint64_t ns;
};
constexpr Unit timeUnits[] = {{"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};
constexpr uint64_t maxTimeNs = 3600ull * 1'000'000'000;

// "20ms", "0.2ms", "1s": at most an hour.
bool parseTime(std::string_view s, uint64_t* ns, std::string* why)
{
    uint64_t whole, frac, scale;
    if (!decimal(s, &whole, &frac, &scale)) {
        *why = "takes a time, a number with its unit (ns, us, ms or s)";
        return false;
    }
    for (const Unit& u : timeUnits)
        if (s == u.name) {
            uint64_t v = whole * u.ns + frac * u.ns / scale;
            if (whole > maxTimeNs / u.ns || v > maxTimeNs) {
                *why = "is longer than an hour";
                return false;
            }
            *ns = v;
            return true;
        }
    *why = s.empty() ? "needs its unit: ns, us, ms or s" : "has an unknown unit: ns, us, ms or s";
    return false;
}

// "1%", "0.5%": up to 100 %, in parts per million.
bool parseRate(std::string_view s, uint32_t* ppm, std::string* why)
{
    uint64_t whole, frac, scale;
    if (!decimal(s, &whole, &frac, &scale) || s != "%") {
        *why = "takes a percentage, such as 1%";
        return false;
    }
    uint64_t v = whole * 10'000 + frac * 10'000 / scale;
    if (v > netPpm) {
        *why = "is more than 100%";
        return false;
    }
    *ppm = static_cast<uint32_t>(v);
    return true;
}

bool parseItem(std::string_view key, std::string_view value, NetProfile* p, std::string* why)
{
    if (key == "delay")
        return parseTime(value, &p->delayNs, why);
    if (key == "jitter")
        return parseTime(value, &p->jitterNs, why);
    if (key == "loss")
        return parseRate(value, &p->lossPpm, why);
    if (key == "dup")
        return parseRate(value, &p->dupPpm, why);
    if (key == "reorder")
        return parseRate(value, &p->reorderPpm, why);
    if (key == "loss-burst") {
        uint64_t whole, frac, scale;
        std::string_view s = value;
        if (!decimal(s, &whole, &frac, &scale) || !s.empty() || frac != 0 || whole < 1 || whole > 1000) {
            *why = "takes a whole number of packets from 1 to 1000";
            return false;
        }
        p->lossBurst = static_cast<uint32_t>(whole);
        return true;
    }
    if (key == "hold") {
        size_t slash = value.find('/');
        if (slash == std::string_view::npos) {
            *why = "takes HOLD/EVERY, such as hold=300ms/10s";
            return false;
        }
        uint64_t hold, every;
        if (!parseTime(value.substr(0, slash), &hold, why) || !parseTime(value.substr(slash + 1), &every, why))
            return false;
        if (hold > 0 && hold >= every) {
            *why = "holds longer than its period: the hold must be shorter";
            return false;
        }
        p->holdNs = hold;
        p->holdEveryNs = hold > 0 ? every : 0;
        return true;
    }
    *why = std::string("is no known item: the keys are ") + netKeysHelp;
    return false;
}

std::string profileNames()
{
    std::string names;
    for (const NetNamedProfile& n : netProfiles)
        names += (names.empty() ? "" : ", ") + std::string(n.name);
    return names;
}

}   // namespace

bool netParseProfile(std::string_view text, NetProfile* out, std::string* why)
{
    NetProfile p;
    bool first = true;
    if (text.empty()) {
        *why = "needs a profile (" + profileNames() + ") or items such as delay=5ms,loss=1%";
        return false;
    }
    while (true) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        size_t eq = item.find('=');
        std::string itemWhy;
        if (item.empty()) {
            *why = "has an empty item (two commas, or one at an end)";
            return false;
        }
        if (eq == std::string_view::npos) {
            const NetNamedProfile* named = nullptr;
            for (const NetNamedProfile& n : netProfiles)
                if (n.name == item)
                    named = &n;
            if (!named || !first) {
                *why = "\"" + std::string(item) + "\" " +
                       (named ? std::string("is a profile: a profile comes first, its changes after it")
                              : "is no profile (" + profileNames() + ") nor an item KEY=VALUE (" + netKeysHelp + ")");
                return false;
            }
            p = named->profile;
        } else if (!parseItem(item.substr(0, eq), item.substr(eq + 1), &p, &itemWhy)) {
            *why = "\"" + std::string(item) + "\" " + itemWhy;
            return false;
        }
        first = false;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    *out = p;
    return true;
}

namespace {

std::string timeText(uint64_t ns)
{
    char text[32];
    if (ns == 0)
        return "0ms";
    for (const Unit& u : {timeUnits[3], timeUnits[2], timeUnits[1]})
        if (ns % u.ns == 0) {
            snprintf(text, sizeof text, "%llu%s", static_cast<unsigned long long>(ns / u.ns), u.name.data());
            return text;
        }
    snprintf(text, sizeof text, "%lluns", static_cast<unsigned long long>(ns));
    return text;
}

std::string rateText(uint32_t ppm)
{
    char text[32];
    if (ppm % 10'000 == 0)
        snprintf(text, sizeof text, "%u%%", ppm / 10'000);
    else {
        // "0.5%", not "0.5000%".
        snprintf(text, sizeof text, "%u.%04u", ppm / 10'000, ppm % 10'000);
        size_t end = strlen(text);
        while (text[end - 1] == '0')
            --end;
        snprintf(text + end, sizeof text - end, "%%");
    }
    return text;
}

}   // namespace

std::string netProfileText(const NetProfile& p)
{
    std::string t = "delay=" + timeText(p.delayNs) + ",jitter=" + timeText(p.jitterNs) + ",loss=" + rateText(p.lossPpm);
    if (p.lossBurst > 1)
        t += ",loss-burst=" + std::to_string(p.lossBurst);
    t += ",dup=" + rateText(p.dupPpm) + ",reorder=" + rateText(p.reorderPpm);
    if (p.holdNs > 0)
        t += ",hold=" + timeText(p.holdNs) + "/" + timeText(p.holdEveryNs);
    return t;
}
