/*
 * Turns measured figures into the short strings the comparison prints, and reads a few facts about
 * the machine and its files. A negative figure stands for one that was not measured: peerMean,
 * peerAsDouble and peerFileSize pass it on as -1, and peerCpu, peerCount, peerKb and peerBytes put
 * it into words. peerMs has no such test, so its callers must hold a real time.
 */
#include "bench/peer_format.h"

#include <algorithm>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/stat.h>

std::string peerMs(double v)
{
    char text[32];
    snprintf(text, sizeof text, v < 10 ? "%.2f ms" : "%.1f ms", v);
    return text;
}

std::string peerCpu(double v)
{
    if (v < 0)
        return "not measured";
    char text[32];
    snprintf(text, sizeof text, v < 0.01 ? "%.4f s" : "%.3f s", v);
    return text;
}

std::string peerCount(double v)
{
    if (v < 0)
        return "not measured";
    char text[32];
    snprintf(text, sizeof text, "%.0f", v);
    return text;
}

std::string peerRatio(double ours, double peer)
{
    if (ours < 0 || peer <= 0)
        return "-";
    double r = ours / peer;
    char text[32];
    // Precision falls as the ratio grows: 44 / 3 gives "15", 5 / 2 gives "2.5" and 1 / 8 gives
    // "0.12".
    snprintf(text, sizeof text, r >= 10 ? "%.0f" : r >= 1 ? "%.1f" : "%.2g", r);
    return text;
}

std::string peerKb(long long v)
{
    if (v < 0)
        return "not measured";
    char text[32];
    if (v >= 10240)
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(v) / 1024);
    else
        snprintf(text, sizeof text, "%lld kB", v);
    return text;
}

// Rounds up to whole kB, so 1 byte shows as "1 kB" and 1025 bytes as "2 kB".
std::string peerBytes(long long v) { return v < 0 ? "not measured" : peerKb((v + 1023) / 1024); }

double peerAsDouble(long long v) { return v < 0 ? -1 : static_cast<double>(v); }

std::string peerCountText(unsigned long long v) { return std::to_string(v); }

std::string peerMeanAndMost(const std::vector<double>& v)
{
    if (v.empty())
        return "not measured";
    double sum = 0, most = v[0];
    for (double x : v) {
        sum += x;
        most = std::max(most, x);
    }
    return peerMs(sum / static_cast<double>(v.size())) + " (" + peerMs(most) + ")";
}

double peerMean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? -1 : sum / static_cast<double>(v.size());
}

std::string peerOneMinuteLoad()
{
    char text[32] = "";
    FILE* f = fopen("/proc/loadavg", "r");
    if (!f || fscanf(f, "%31s", text) != 1)
        snprintf(text, sizeof text, "unknown");
    if (f)
        fclose(f);
    return text;
}

std::string peerTimerSlack()
{
    int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    char text[32];
    // The kernel gives the slack in nanoseconds: 50000 prints as "50 us", 2000000 as "2 ms". For
    // "unknown" the spare argument is ignored.
    snprintf(text, sizeof text,
             slack < 0          ? "unknown"
             : slack >= 1000000 ? "%g ms"
                                : "%g us",
             slack >= 1000000 ? slack / 1e6 : slack / 1e3);
    return text;
}

long long peerFileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
