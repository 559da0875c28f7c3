// Network namespaces for simulated units: each unit gets a namespace of its
// own with an eth0, as on the boards. Two units are joined by a veth pair
// whose ends are both named eth0; more are joined by a bridge that lives in
// a namespace of its own too, so nothing of theirs reaches the machine's
// own network.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct SimNetUnit {
    std::string netns;     // namespace name
    std::string address;   // eth0's IPv4 address
};

// Makes both namespaces and the veth pair, with lo and eth0 up, each eth0
// holding its address in 192.168.0.0/24. False after a message when any
// step fails; whatever was made is removed again.
bool simNetCreate(const SimNetUnit& a, const SimNetUnit& b);
void simNetRemove(const SimNetUnit& a, const SimNetUnit& b);

// Makes namespace `hub` with a bridge that floods every frame (multicast
// included: no snooping, no querier needed) and a namespace per unit, whose
// eth0 is a veth pair's end with the other end a port of the bridge. False
// after a message when any step fails; whatever was made is removed again.
bool simNetCreateBridged(const std::string& hub, const std::vector<SimNetUnit>& units);
void simNetRemoveBridged(const std::string& hub, const std::vector<SimNetUnit>& units);
// Has the bridge take what arrives on `port` in a kernel thread of its own
// (threaded NAPI), run on the caller's CPUs: a switch copies a multicast
// frame to its ports, the sender sends it once, and so its CPU stays its
// own. Without it the copies to every port are made in the sender's send.
// `priority` above 0: the thread runs SCHED_FIFO at it. The sender's eth0 stops offloading segmentation, which a veth's
// NAPI needs. The thread's pid, or -1 when the kernel cannot (the sender then pays).
pid_t simNetThreadPort(const std::string& hub, const std::string& port, const SimNetUnit& sender, int priority);

// The same with a network model between the Decoder and the bridge: the
// Decoder's eth0 is a veth pair's end whose other end, simNetHubDecoderSide,
// lies in the hub outside the bridge; a second veth pair in the hub joins
// a bridge port to simNetHubEncoderSide. Nothing passes between those two
// but what a forwarder in the hub passes (boardsim/net/net_forward.h).
// Removed with simNetRemoveBridged(hub, {decoder, encoders...}).
inline constexpr const char* simNetHubDecoderSide = "dec0";
inline constexpr const char* simNetHubEncoderSide = "fwd1";
bool simNetCreateModelled(const std::string& hub, const SimNetUnit& decoder, const std::vector<SimNetUnit>& encoders);

// Removes the namespaces named `prefix`PID-... whose process PID has ended
// (a run killed before it could remove them); returns how many.
int simNetRemoveLeftovers(const std::string& prefix);

// Moves the calling process (a forked child) into the named namespace.
bool simNetEnter(const std::string& netns);

// True when the calling process runs in the machine's own network namespace.
bool simInMachineNetwork();

// True for an address of 127.0.0.0/8, given as text.
bool simIsLoopbackText(const char* address);
