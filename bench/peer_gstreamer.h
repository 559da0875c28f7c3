// The peer: the same audio through a GStreamer A-law RTP pipeline on
// loopback, a sending and a receiving gst-launch-1.0 process. The driver
// plays the audio hardware on both ends: it writes each 1536-sample frame
// into the sender at its capture tick and reads the receiver's output.
#pragma once

#include "bench/peer_run.h"

#include <string>

// The receiving jitter buffer's latency: GStreamer's default.
inline constexpr int peerJitterLatencyMs = 200;

// Checks with gst-inspect-1.0 that gst-launch-1.0 and every element of both
// pipelines are installed. False after a message naming what is missing and
// the Debian package that provides it.
bool peerGstreamerReady(const std::string& work);

// Streams the input through both pipelines in real time. Logs go under `work`.
PeerRun peerRunGstreamer(const PeerInput& input, const std::string& work);

// The two pipelines as run (gst-launch-1.0's arguments), for the report.
std::string peerGstreamerSender(const std::string& port);
std::string peerGstreamerReceiver(const std::string& port);
