// The talkback daemon's entry: shared set-up, role decision, role paths.
#pragma once

#include <cstdint>

// eth0's IPv4 address in dotted-quad form; written once by start-up.
extern char localIp[16];
// The peer address from the setting "PEER_IP": at most 29 characters and the NUL.
extern char peerIp[30];

enum class UnitRole { Decoder, Encoder };

// eth0's IPv4 address in network byte order; 0.0.0.0 when it has none.
uint32_t getLocalIpAddr();

// The Encoder's audio device's play-out margin, from the setting
// "PLAYOUT_MARGIN_MS": a whole number of milliseconds from 1 to 10000, in
// decimal. 0 when the text is anything else.
uint32_t parsePlayoutMarginMs(const char* text);
inline constexpr const char* playoutMarginDefault = "40";

// Runs start-up and the role's path. Returns only when start-up fails, with
// the process's exit status.
int talkbackMain();
