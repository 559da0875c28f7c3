// Host lookups of a peer name that hold neither start-up nor the audio path
// for long: a resolver that never answers would otherwise keep start-up
// waiting for as long as its own time-outs last (10 s with the usual two
// tries of 5 s), and a name that did not resolve at start-up would leave
// the Encoder deaf to its peer until it is restarted.
#pragma once

#include <cstdint>
#include <netinet/in.h>

// How long start-up waits for a lookup's answer.
inline constexpr unsigned peerLookupWaitSeconds = 3;
// How often the Encoder looks a peer name up again while it has fallen back
// to its default peer. A variable, so that a test need not wait so long.
extern unsigned peerRelookupMillis;

enum class HostLookup {
    found,      // address holds the name's first IPv4 address
    notFound,   // the lookup answered without an IPv4 address; herr tells why
    noAnswer,   // no answer within the wait
};
struct HostAnswer {
    HostLookup outcome;
    in_addr_t address;   // network order
    int herr;            // h_errno's value for notFound
};

// Looks the name up in a thread of its own and waits at most waitMillis for
// the answer; a lookup that takes longer runs on by itself and its answer
// is thrown away.
HostAnswer lookUpHost(const char* name, unsigned waitMillis);

// A text that can name a host: letters, digits, '-' and '.', at most 253.
bool hostNameSyntax(const char* text);

// Starts the Encoder's repeated lookup of `name` (every peerRelookupMillis,
// in a thread of normal priority that never touches the audio path): once
// the name gives a unit's address, that address is the one the receive
// loop plays (receiverPeer), and a line says so on standard output. A name
// that gives a multicast group is said once and no longer looked up: the
// endpoint is bound to the unicast port. False when the thread cannot start.
bool startPeerRelookup(const char* name);

// The address the receive loop accepts datagrams from: the endpoint's own,
// or the one the repeated lookup found. One atomic load: it never waits.
in_addr_t receiverPeer(in_addr_t endpointPeer);
