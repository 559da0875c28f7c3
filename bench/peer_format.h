// The figures of the peer comparison as text, and what it notes of the
// machine beside them.
#pragma once

#include <string>
#include <vector>

std::string peerMs(double v);      // "0.61 ms", "220.7 ms"
std::string peerCpu(double v);     // seconds; "not measured" below 0
std::string peerCount(double v);   // a whole number; "not measured" below 0
// talkbackd / GStreamer, to two significant figures; "-" when either is not measured.
std::string peerRatio(double ours, double peer);
std::string peerKb(long long v);      // "6544 kB", "10.8 MB"; "not measured" below 0
std::string peerBytes(long long v);   // bytes, in kB or MB
double peerAsDouble(long long v);     // -1 stays -1
std::string peerCountText(unsigned long long v);
// Mean and, in brackets, the most of a set of milliseconds; "not measured" when empty.
std::string peerMeanAndMost(const std::vector<double>& v);
double peerMean(const std::vector<double>& v);   // -1 when empty

// The first figure of /proc/loadavg: the load average over the last minute.
std::string peerOneMinuteLoad();
// The timer slack that this program and the processes it starts run with.
std::string peerTimerSlack();
// A file's size in bytes; -1 when it cannot be read.
long long peerFileSize(const std::string& path);
