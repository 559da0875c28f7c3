// The values the simulator's commands take in their flags, each read from
// its text or refused with a message naming the command and the flag (the
// command's exit status is then 2). The ranges are checked here alone: the
// simulator's parts take the values as these give them.
#pragma once

#include "boardsim/boards/board_create.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/net/net_model.h"

#include <cstdint>
#include <string>
#include <string_view>

// A board's --role decoder|encoder (needed) and --board-id HEX (null: the role's own).
bool simParseBoardKind(const char* command, const char* role, const char* boardId, SimBoardSpec* kind);
// A unit's --role decoder|encoder and --peer ADDRESS, both needed.
bool simParseUnitRole(const char* command, const char* role, const char* peer, bool* decoder);
// --seconds N: 1 to 3600 seconds.
bool simParseSeconds(const char* command, const char* text, double* seconds);
// --margin-ms N, the player's margin from a frame's write-frame to its
// play-out: 1 to 10000 whole milliseconds, into nanoseconds.
bool simParseMargin(const char* command, const char* text, uint64_t* nanos);
// --player drop|queue: what the played side does with frames that waited too long.
bool simParsePlayer(const char* command, const char* text, SimPlayer* player);
// --drift-ppm N: a whole number of parts per million, -10000 to 10000.
bool simParseDrift(const char* command, const char* text, double* ppm);
// An --alsa value names a device; an empty one is refused.
bool simAlsaNameGiven(const char* command, const char* alsa);
// A flash size flag's value (`flag` for its message): a number of bytes.
bool simParseFlashBytes(const char* command, std::string_view flag, const char* text, uint32_t* bytes);
// An FPGA register's OFFSET in the window: even, below its end; the register's address.
bool simParseFpgaOffset(const char* command, const char* text, uint32_t* address);
// --encoders N: 1 to simDemoMaxEncoders.
bool simParseEncoders(const char* command, const char* text, int* encoders);
// --network PROFILE: the text as given into *given, the profile it names into *profile.
bool simParseNetwork(const char* command, const char* text, std::string* given, NetProfile* profile);
// --seed N: a whole number from 0 to 4294967295.
bool simParseSeed(const char* command, const char* text, uint64_t* seed);
// A number of the flood's (`flag` for its message).
bool simParseFloodNumber(const char* command, std::string_view flag, const char* text, double* value);
