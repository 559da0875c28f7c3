// The settings image: a CRC-32 word and 8188 bytes of NUL-terminated
// name=value entries ended by an empty entry, in the boot loader's
// environment form; the walk over its entries and the name match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

inline constexpr size_t env_size = 8188;
// Stored form (file and flash): crc, most significant byte first, then data.
inline constexpr size_t env_stored_size = 4 + env_size;

struct EnvImage {
    uint32_t crc;
    uint8_t flags;   // reserved; never stored
    std::array<char, env_size> data;
};

// The one image of the process, loaded afresh by every settings operation.
extern EnvImage env_image;

// "company=korvel" and three NULs.
inline constexpr size_t default_environment_size = 17;
extern const std::array<char, default_environment_size> default_environment;

// Recomputes env_image.crc over all of data.
void env_update_crc();
// Whether env_image.crc is the CRC-32 of all of data; the image is left as it is.
bool env_crc_matches();
// env_image in its stored form: the CRC word, then data.
std::array<uint8_t, env_stored_size> env_stored_form();
// Puts the first bytes.size() bytes of a stored form (at most env_stored_size)
// over env_image: a short one leaves the bytes it does not reach, of the CRC
// word too, as they were.
void env_take_stored(std::span<const uint8_t> bytes);
// Copies default_environment over the start of data; the rest keeps its bytes.
void env_copy_default();

// Writes `length` bytes of stored text to `out` as a listing shows them: a
// line end or another control character (TAB aside) escaped as \n, \r or
// \xNN, each byte of a line break beyond ASCII (settings/env_text.h) as
// \xNN, and a backslash as \\, so that no stored text shows as lines of
// its own, nor as an escape it is not.
void env_put_escaped(const char* text, size_t length, FILE* out);

inline constexpr ptrdiff_t env_no_match = -1;
// The position of the value of the entry at `entry` when `name` selects it:
// the byte behind the entry's first '=' when the name equals the text before
// it. env_no_match otherwise. Never reads outside data.
ptrdiff_t env_match(const char* name, size_t entry);

enum class EnvWalkOutcome { ended, matched, unterminated };
enum class EnvStep {
    print,   // write each entry and a newline to standard output
    match,   // stop at the first entry the name selects
};
struct EnvWalk {
    EnvWalkOutcome outcome;
    size_t entry;        // matched: the entry's first byte
    size_t terminator;   // matched: its terminating NUL
    size_t value;        // matched: its value's first byte
    size_t end;          // ended: where the terminating empty entry stands (env_size when none fits)
};
// Walks the entries from data[0]. Unterminated (an entry runs to the end of
// data) prints "## Error: environment not terminated\n" on standard error.
EnvWalk env_walk(EnvStep step, const char* name = nullptr);
