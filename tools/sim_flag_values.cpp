/*
 * Turns the text of the simulator's command-line flags into checked values. The functions share
 * one contract: true with the result stored through the pointer, or false after one message on
 * stderr that names the command. Whole numbers mostly go through parseNumber with an upper limit,
 * while fractions and signed values use the C library with an explicit test for leftover text. No
 * state is kept between calls, so flags can be parsed in any order.
 */
#include "tools/sim_flag_values.h"

#include "boardsim/demo/demo.h"
#include "board/fpga_map.h"
#include "tools/tool_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The role fills in the whole specification first, then a given id replaces only the board id. The
// specification is therefore already written when a bad id is refused, and the caller may use it
// only after true.
bool simParseBoardKind(const char* command, const char* role, const char* boardId, SimBoardSpec* kind)
{
    if (role && strcmp(role, "decoder") == 0)
        *kind = {true, boardIdDecoder};
    else if (role && strcmp(role, "encoder") == 0)
        *kind = {false, boardId2D54};
    else {
        fprintf(stderr, "%s: --role decoder or --role encoder is needed\n", command);
        return false;
    }
    unsigned long id;
    if (boardId && !parseHex(boardId, 0xFFFF, &id)) {
        fprintf(stderr, "%s: --board-id takes a 16-bit hexadecimal number, not %s\n", command, boardId);
        return false;
    }
    // Without an id text the number was never parsed and is not set, so this guard must match the
    // one on the parse.
    if (boardId)
        kind->boardId = static_cast<uint16_t>(id);
    return true;
}

bool simParseUnitRole(const char* command, const char* role, const char* peer, bool* decoder)
{
    // Both texts are checked before the result is written, and a missing role is reported ahead of
    // a missing peer.
    if (!role || (strcmp(role, "decoder") != 0 && strcmp(role, "encoder") != 0)) {
        fprintf(stderr, "%s: --role decoder or --role encoder is needed\n", command);
        return false;
    }
    if (!peer || *peer == '\0') {
        fprintf(stderr, "%s: --peer ADDRESS is needed: the other unit's address\n", command);
        return false;
    }
    *decoder = strcmp(role, "decoder") == 0;
    return true;
}

bool simParseSeconds(const char* command, const char* text, double* seconds)
{
    char* end = nullptr;
    double v = strtod(text, &end);
    // No number at all leaves end at the start, and "5s" leaves it at the "s"; both are refused.
    // The range is written as a negated "inside" test because NaN fails every comparison and would
    // slip through a test for "outside".
    if (end == text || *end != '\0' || !(v >= 1 && v <= 3600)) {
        fprintf(stderr, "%s: --seconds takes a number of seconds from 1 to 3600, not %s\n", command, text);
        return false;
    }
    *seconds = v;
    return true;
}

bool simParseMargin(const char* command, const char* text, uint64_t* nanos)
{
    unsigned long msValue = 0;
    // parseNumber is given only the upper limit, so 0 needs its own test. The ull factor below
    // keeps the product in 64 bits: 10000 ms is 10000000000 ns, too large for 32.
    if (!parseNumber(text, 10000, &msValue) || msValue < 1) {
        fprintf(stderr, "%s: --margin-ms takes a whole number of milliseconds from 1 to 10000, not %s\n", command,
                text);
        return false;
    }
    *nanos = msValue * 1000000ull;
    return true;
}

bool simParsePlayer(const char* command, const char* text, SimPlayer* player)
{
    if (strcmp(text, "drop") == 0 || strcmp(text, "queue") == 0) {
        *player = strcmp(text, "queue") == 0 ? SimPlayer::queue : SimPlayer::drop;
        return true;
    }
    fprintf(stderr, "%s: --player takes drop or queue, not %s\n", command, text);
    return false;
}

bool simParseDrift(const char* command, const char* text, double* ppm)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would refuse a good number.
    errno = 0;
    long n = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || n < -10000 || n > 10000) {
        fprintf(stderr, "%s: --drift-ppm takes a whole number of parts per million from -10000 to 10000, not %s\n",
                command, text);
        return false;
    }
    *ppm = static_cast<double>(n);
    return true;
}

bool simAlsaNameGiven(const char* command, const char* alsa)
{
    if (*alsa != '\0')
        return true;
    fprintf(stderr, "%s: --alsa takes an ALSA device name (aplay -L lists them), such as default\n", command);
    return false;
}

bool simParseFlashBytes(const char* command, std::string_view flag, const char* text, uint32_t* bytes)
{
    unsigned long v;
    if (!parseNumber(text, 0xFFFFFFFFul, &v)) {
        // A string_view need not end in a zero byte, so its length is passed along with its
        // pointer.
        fprintf(stderr, "%s: %.*s takes a number of bytes (decimal, or hexadecimal with 0x), not %s\n", command,
                static_cast<int>(flag.size()), flag.data(), text);
        return false;
    }
    *bytes = static_cast<uint32_t>(v);
    return true;
}

bool simParseFpgaOffset(const char* command, const char* text, uint32_t* address)
{
    unsigned long off;
    // The limit is the length less 2, so that a whole 16-bit register fits: with a length of
    // 0x100, 0xFE is the last offset taken. The low bit refuses odd ones.
    if (!parseNumber(text, fpgaBanks[1].length - 2, &off) || (off & 1)) {
        fprintf(stderr, "%s: OFFSET must be an even offset below 0x%X, not %s\n", command, fpgaBanks[1].length, text);
        return false;
    }
    *address = FPGA_BASE + static_cast<uint32_t>(off);
    return true;
}

bool simParseEncoders(const char* command, const char* text, int* encoders)
{
    unsigned long n = 0;
    if (!parseNumber(text, simDemoMaxEncoders, &n) || n < 1) {
        fprintf(stderr, "%s: --encoders takes a number of Encoders from 1 to %d, not %s\n", command, simDemoMaxEncoders,
                text);
        return false;
    }
    *encoders = static_cast<int>(n);
    return true;
}

bool simParseNetwork(const char* command, const char* text, std::string* given, NetProfile* profile)
{
    std::string why;
    // The parser supplies the reason, which completes the message after the flag's name. The given
    // text is kept only once the profile is accepted.
    if (!netParseProfile(text, profile, &why)) {
        fprintf(stderr, "%s: --network %s\n", command, why.c_str());
        return false;
    }
    *given = text;
    return true;
}

bool simParseSeed(const char* command, const char* text, uint64_t* seed)
{
    unsigned long n = 0;
    // The limit is the largest 32-bit number, although the seed is stored in 64 bits.
    if (!parseNumber(text, 0xFFFFFFFFul, &n)) {
        fprintf(stderr, "%s: --seed takes a whole number from 0 to 4294967295, not %s\n", command, text);
        return false;
    }
    *seed = n;
    return true;
}

bool simParseFloodNumber(const char* command, std::string_view flag, const char* text, double* value)
{
    char* end = nullptr;
    // strtod also takes fractions and exponents, so "2.5e3" gives 2500; text after the number, as
    // in "10x", is refused.
    double v = strtod(text, &end);
    if (end == text || *end != '\0') {
        fprintf(stderr, "%s: %.*s takes a number, not %s\n", command, static_cast<int>(flag.size()), flag.data(), text);
        return false;
    }
    *value = v;
    return true;
}
