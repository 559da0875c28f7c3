// The peer: the same audio through a GStreamer A-law RTP pipeline on
// loopback, a sending and a receiving gst-launch-1.0 process. The driver
// plays the audio hardware on both ends: it writes each 1536-sample frame
// into the sender at its capture tick and reads the receiver's output.
#pragma once

#include "bench/peer_network.h"
#include "bench/peer_run.h"

#include <string>
#include <vector>

// The receiving jitter buffer's latency: GStreamer's default.
inline constexpr int peerJitterLatencyMs = 200;

// Checks with gst-inspect-1.0 that gst-launch-1.0 and every element of both
// pipelines are installed. False after a message naming what is missing and
// the Debian package that provides it.
bool peerGstreamerReady(const std::string& work);

// The port the receiver listens on in its own namespace, over a modelled network.
inline constexpr int peerNetworkPort = 5004;
// Counting glitches, a frame handed out up to this long after the device
// (peerCountGlitches) finished the one before keeps it playing: the
// allowance is for the driver's own wake-up, which stamps the hand-out.
inline constexpr double peerLateAllowanceMs = 10;

// Streams the input through both pipelines in real time. Logs go under
// `work`. With `over` naming a network profile, across the modelled network
// (peer_network.h), the jitter buffer's latency the margin and late packets
// dropped, the pipelines at the daemons' real-time priority when `realtime`;
// without, on 127.0.0.1 at GStreamer's default latency.
PeerRun peerRunGstreamer(const PeerInput& input, const std::string& work, const PeerNetOptions* over, bool realtime);

// The two pipelines as run (gst-launch-1.0's arguments), for the report.
std::string peerGstreamerSender(const std::string& host, const std::string& port);
// A port of 127.0.0.1 that nothing has bound; -1 when none can be had.
int peerFreeUdpPort();
// gst-launch-1.0's argument vector for a pipeline.
std::vector<std::string> peerGstreamerLaunch(const std::string& pipeline);
std::string peerGstreamerReceiver(const std::string& host, const std::string& port, unsigned latencyMs,
                                  bool dropOnLatency);
