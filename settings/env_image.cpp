/*
 * Holds the process's single settings image and converts it to and from its stored bytes. All
 * functions but env_put_escaped work on the shared env_image, without a lock and without checking
 * the CRC on their own. Whoever changes data must call env_update_crc before env_stored_form,
 * which copies the CRC word as it stands. env_walk steps through the entries and hands each to
 * env_put_escaped for printing or to env_match for selection.
 */
#include "settings/env_image.h"

#include "settings/env_crc32.h"
#include "settings/env_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

EnvImage env_image;

const std::array<char, default_environment_size> default_environment = {'c', 'o', 'm', 'p', 'a', 'n',  'y',  '=', 'k',
                                                                        'o', 'r', 'v', 'e', 'l', '\0', '\0', '\0'};

void env_update_crc() { env_image.crc = crc32(0, {reinterpret_cast<const uint8_t*>(env_image.data.data()), env_size}); }

bool env_crc_matches()
{
    return crc32(0, {reinterpret_cast<const uint8_t*>(env_image.data.data()), env_size}) == env_image.crc;
}

std::array<uint8_t, env_stored_size> env_stored_form()
{
    std::array<uint8_t, env_stored_size> stored;
    std::array<uint8_t, 4> crc = env_crc_to_bytes(env_image.crc);
    memcpy(stored.data(), crc.data(), crc.size());
    memcpy(stored.data() + 4, env_image.data.data(), env_size);
    return stored;
}

void env_take_stored(std::span<const uint8_t> bytes)
{
    size_t n = std::min(bytes.size(), env_stored_size);
    // Starting from the present CRC's bytes lets a span under 4 bytes replace just the leading
    // ones: AA BB over 0x11223344 gives 0xAABB3344.
    std::array<uint8_t, 4> crc = env_crc_to_bytes(env_image.crc);
    memcpy(crc.data(), bytes.data(), std::min<size_t>(n, 4));
    env_image.crc = env_crc_from_bytes(crc);
    // Without this test n - 4 would wrap to a huge count for n below 4.
    if (n > 4)
        memcpy(env_image.data.data(), bytes.data() + 4, n - 4);
}

// Leaves crc alone. The text takes bytes 0 to 13 and its NUL byte 14; the NUL at 15 is the empty
// entry, so a walk stops there and never reaches the older bytes behind.
void env_copy_default() { memcpy(env_image.data.data(), default_environment.data(), default_environment_size); }

void env_put_escaped(const char* text, size_t length, FILE* out)
{
    std::string_view t(text, length);
    for (size_t i = 0; i < length;) {
        // Unsigned, since bytes from 0x80 up would be negative in a signed char and pass the
        // control character test below.
        unsigned char c = static_cast<unsigned char>(text[i]);
        EnvTextUnit unit = env_text_unit(t, i);
        if (unit.lineBreak || unit.length > 1) {
            for (size_t k = 0; k < unit.length; ++k) {
                if (unit.lineBreak)
                    fprintf(out, "\\x%02X", static_cast<unsigned char>(text[i + k]));
                else
                    fputc(text[i + k], out);
            }
            i += unit.length;
            continue;
        }
        // The backslash itself is escaped, so that a stored "\\n" never
        // lists as an escaped line end.
        if (c == '\\')
            fputs("\\\\", out);
        else if (c == '\n')
            fputs("\\n", out);
        else if (c == '\r')
            fputs("\\r", out);
        else if ((c < 0x20 && c != '\t') || c == 0x7F)
            fprintf(out, "\\x%02X", c);
        else
            fputc(c, out);
        ++i;
    }
}

// Compares name and entry in step: for "ip" and an entry "ip=1" at 0 the loop stops at i = 2,
// where the name has ended and '=' stands, giving 3.
ptrdiff_t env_match(const char* name, size_t entry)
{
    const std::array<char, env_size>& d = env_image.data;
    size_t i = entry;
    for (; i < env_size && *name == d[i]; ++i, ++name) {
        // A name that carries its own '=' matches here; what follows it in the name is ignored.
        if (*name == '=')
            return static_cast<ptrdiff_t>(i + 1);
        // Name and entry end together without '='. Stopping here also keeps the loop from reading
        // past the name's NUL.
        if (*name == '\0')
            return env_no_match;
    }
    if (i < env_size && *name == '\0' && d[i] == '=')
        return static_cast<ptrdiff_t>(i + 1);
    return env_no_match;
}

// With EnvStep::match the name must not be null, and the first of duplicate entries wins.
EnvWalk env_walk(EnvStep step, const char* name)
{
    const std::array<char, env_size>& d = env_image.data;
    EnvWalk w{EnvWalkOutcome::ended, 0, 0, 0, 0};
    size_t pos = 0;
    while (pos < env_size) {
        if (d[pos] == '\0') {
            w.end = pos;
            return w;
        }
        // Bounded by the bytes left, so an unterminated last entry is reported instead of read
        // past.
        const void* nul = memchr(d.data() + pos, '\0', env_size - pos);
        if (!nul) {
            fputs("## Error: environment not terminated\n", stderr);
            w.outcome = EnvWalkOutcome::unterminated;
            return w;
        }
        size_t terminator = static_cast<size_t>(static_cast<const char*>(nul) - d.data());
        if (step == EnvStep::print) {
            env_put_escaped(d.data() + pos, terminator - pos, stdout);
            fputc('\n', stdout);
        } else {
            ptrdiff_t value = env_match(name, pos);
            if (value != env_no_match) {
                w.outcome = EnvWalkOutcome::matched;
                w.entry = pos;
                w.terminator = terminator;
                w.value = static_cast<size_t>(value);
                return w;
            }
        }
        pos = terminator + 1;
    }
    // The last entry's NUL is the last byte of data: no room for the empty entry.
    w.end = env_size;
    return w;
}
