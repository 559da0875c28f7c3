#include "settings/env_text.h"

#include <cstdint>
#include <cstdio>

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length of the well-formed UTF-8 character at text[at], with its code
// point; 0 when the bytes there are not one (a lone continuation byte, an
// overlong form, a surrogate, a cut sequence).
size_t utf8At(std::string_view text, size_t at, uint32_t* codePoint)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length;
    uint32_t cp;
    uint32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (byte(at + i) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return length;
}

bool holdsLineBreak(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        EnvTextUnit u = env_text_unit(text, i);
        if (u.lineBreak)
            return true;
        i += u.length;
    }
    return false;
}

}   // namespace

EnvTextUnit env_text_unit(std::string_view text, size_t at)
{
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80)
        return {1, false};
    uint32_t cp = 0;
    if (size_t length = utf8At(text, at, &cp))
        return {length, cp <= 0x9F || cp == 0x2028 || cp == 0x2029};
    return {1, c <= 0x9F};
}

const char* env_name_fault(std::string_view name)
{
    if (name.empty())
        return "## Error: a setting's name cannot be empty\n";
    // "=" would store an entry that reads back as another setting; a line
    // end would forge listing lines.
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '=' || isControl(c))
            return "## Error: a setting's name cannot hold \"=\" or a control character\n";
    }
    if (holdsLineBreak(name))
        return "## Error: a setting's name cannot hold a line break beyond ASCII (U+0080 to U+009F, U+2028, "
               "U+2029, or a byte 0x80 to 0x9F of no UTF-8 character)\n";
    return nullptr;
}

const char* env_value_fault(std::string_view value)
{
    // "NOTE=a\nPEER_IP=6.6.6.6" would list as a forged setting of its own,
    // and so would a U+2028 or a NEL for a splitter that honours them.
    for (char ch : value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (isControl(c) && c != '\t')
            return "## Error: a setting's value cannot hold a line end or a control character (TAB aside)\n";
    }
    if (holdsLineBreak(value))
        return "## Error: a setting's value cannot hold a line break beyond ASCII (U+0080 to U+009F, U+2028, "
               "U+2029, or a byte 0x80 to 0x9F of no UTF-8 character)\n";
    return nullptr;
}

bool env_refuse_name(const char* name)
{
    const char* fault = env_name_fault(name ? name : "");
    if (fault)
        fputs(fault, stderr);
    return fault != nullptr;
}
