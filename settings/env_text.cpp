#include "settings/env_text.h"

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

} // namespace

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
    return nullptr;
}

const char* env_value_fault(std::string_view value)
{
    // "NOTE=a\nPEER_IP=6.6.6.6" would list as a forged setting of its own.
    for (char ch : value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (isControl(c) && c != '\t')
            return "## Error: a setting's value cannot hold a line end or a control character (TAB aside)\n";
    }
    return nullptr;
}
