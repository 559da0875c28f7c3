// Argument parsing shared by the command-line tools.
#pragma once

#include <cerrno>
#include <cstdlib>

// A number as written: hexadecimal with a 0x prefix, decimal otherwise.
// False for anything else, or above `max`.
inline bool parseNumber(const char* text, unsigned long max, unsigned long* out)
{
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && !text[2])
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(hex ? text + 2 : text, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max || (hex && (text[2] == '-' || text[2] == '+')))
        return false;
    *out = v;
    return true;
}

// A hexadecimal number, with or without its 0x prefix.
inline bool parseHex(const char* text, unsigned long max, unsigned long* out)
{
    if (!text)
        return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (!*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 16);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}
