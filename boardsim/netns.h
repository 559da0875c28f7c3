// Network namespaces for simulated units: each unit of a two-namespace run
// gets a namespace of its own, joined to the other by a veth pair whose
// ends are both named eth0, as on the boards.
#pragma once

#include <string>

struct SimNetUnit {
    std::string netns;     // namespace name
    std::string address;   // eth0's IPv4 address
};

// Makes both namespaces and the veth pair, with lo and eth0 up, each eth0
// holding its address in 192.168.0.0/24. False after a message when any
// step fails; whatever was made is removed again.
bool simNetCreate(const SimNetUnit& a, const SimNetUnit& b);
void simNetRemove(const SimNetUnit& a, const SimNetUnit& b);

// Moves the calling process (a forked child) into the named namespace.
bool simNetEnter(const std::string& netns);

// True when the calling process runs in the machine's own network namespace.
bool simInMachineNetwork();

// True for an address of 127.0.0.0/8, given as text.
bool simIsLoopbackText(const char* address);
