// What a setting's name and value may hold: the rules every update applies
// before it writes, and that a copy of the whole image must meet before it
// replaces the settings file or the flash copy.
#pragma once

#include <string_view>

// Why `name` cannot be a setting's name (a message line for standard error,
// ending in "\n"), or nullptr when it can: empty, or holding "=" or a
// control character.
const char* env_name_fault(std::string_view name);
// Why `value` cannot be stored, or nullptr: a line end or another control
// character (TAB aside).
const char* env_value_fault(std::string_view value);
