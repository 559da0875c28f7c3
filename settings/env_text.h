// What a setting's name and value may hold: the rules every update applies
// before it writes, and that a copy of the whole image must meet before it
// replaces the settings file or the flash copy.
#pragma once

#include <cstddef>
#include <string_view>

// Why `name` cannot be a setting's name (a message line for standard error,
// ending in "\n"), or nullptr when it can: empty, or holding "=", a control
// character or a line break beyond ASCII (see env_text_unit).
const char* env_name_fault(std::string_view name);
// Why `value` cannot be stored, or nullptr: a line end or another control
// character (TAB aside), or a line break beyond ASCII.
const char* env_value_fault(std::string_view value);

// One character of stored text at text[at]: its length in bytes (a whole
// UTF-8 character, or one byte that begins none) and whether a line
// splitter may take it for a line break or a control character beyond
// ASCII: a C1 control (U+0080 to U+009F, U+0085 among them) or U+2028,
// U+2029 in UTF-8, or a byte 0x80 to 0x9F that begins no UTF-8 character
// (NEL and the other C1 controls read as Latin-1). Other UTF-8 characters
// and other bytes are text.
struct EnvTextUnit {
    size_t length;
    bool lineBreak;
};
EnvTextUnit env_text_unit(std::string_view text, size_t at);

// True, after env_name_fault's line on standard error, when `name` cannot be
// a setting's name. Lookups and listings refuse such a name: one holding
// "=" would select the setting before its "=" ("PEER_IP=6.6.6.6" would
// list PEER_IP=6.6.6.6=127.0.0.1), one holding a line end would print
// lines of its own.
bool env_refuse_name(const char* name);
