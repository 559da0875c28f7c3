/*
 * Builds and removes the network of namespaces that the GStreamer run crosses. peerNetworkUp makes
 * the namespaces and starts the forwarder in the hub, then waits for its log to say it is up;
 * peerNetworkDown undoes this in reverse. PeerNetwork carries the state between them, and its
 * `made` flag and the forwarder's pid tell the teardown how far the set-up got.
 */
#include "bench/peer_network.h"

#include "boardsim/units/realtime.h"

#include <cstdio>
#include <unistd.h>

extern volatile sig_atomic_t peerInterrupted;

bool peerNetworkUp(const PeerNetOptions& options, const std::string& work, PeerNetwork* net)
{
    // Done before this run's own namespaces exist, since they carry the same prefix.
    if (int removed = simNetRemoveLeftovers(peerNetnsPrefix); removed > 0)
        fprintf(stderr, "peer_bench: removed %d network namespace%s left by a run that was killed\n", removed,
                removed == 1 ? "" : "s");
    // With process id 4321 the names are tbpeer4321-snd, tbpeer4321-rcv and tbpeer4321-hub.
    const std::string tag = peerNetnsPrefix + std::to_string(getpid());
    net->sender = {tag + "-snd", peerSenderAddress};
    net->receiver = {tag + "-rcv", peerReceiverAddress};
    net->hub = tag + "-hub";
    net->log = work + "/gst-network.log";
    net->countsPath = work + "/gst-network.counts";
    net->forwarder.name = "network model";
    if (!simNetCreateModelled(net->hub, net->sender, {net->receiver})) {
        fprintf(stderr, "peer_bench: the network namespaces for GStreamer could not be made\n");
        return false;
    }
    // Set before the forwarder starts, so that peerNetworkDown on the failure path below removes
    // the namespaces.
    net->made = true;

    NetForwardOptions forward;
    forward.decoderSide = simNetHubDecoderSide;
    forward.encoderSide = simNetHubEncoderSide;
    forward.name = options.profileText;
    forward.profile = options.profile;
    forward.seed = options.seed;
    forward.countsPath = net->countsPath;
    // As in the demo: at the hardware models' priority where the machine allows it.
    std::string why;
    bool realtime = simRealtimeAllowed(&why);
    if (!simUnitSpawn("peer_bench", &net->forwarder, net->hub, net->log,
                      [forward, realtime] {
                          if (realtime)
                              simRealtimeEnter(simHardwarePriority);
                          return netForwardRun(forward);
                      }) ||
        !simUnitWaitForLog(&net->forwarder, net->log, netForwardUpLine, 10, &peerInterrupted)) {
        fprintf(stderr, "peer_bench: the network model could not start (its log: %s)\n", net->log.c_str());
        peerNetworkDown(net, nullptr);
        return false;
    }
    return true;
}

bool peerNetworkDown(PeerNetwork* net, NetForwardCounts* counts)
{
    bool read = true;
    // Stopping comes first, because the forwarder runs inside the hub and its counts are read
    // next. A forwarder not started or already reaped is skipped.
    if (net->forwarder.pid > 0 && !net->forwarder.reaped)
        simUnitStop(&net->forwarder, SIGTERM);
    if (counts)
        read = netReadCounts(net->countsPath, counts);
    if (net->made)
        simNetRemoveBridged(net->hub, {net->sender, net->receiver});
    // Keeps a second call from removing the namespaces again.
    net->made = false;
    return read;
}
