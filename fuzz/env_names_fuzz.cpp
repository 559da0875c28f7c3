// Arbitrary names and values through the guarded operations: the name up
// to the input's first NUL, the value after it (up to the next NUL). Every
// operation leaves the flag free; a refused name or value changes nothing;
// a stored setting reads back as it was given.
#include "board/board_paths.h"
#include "board/fpga_map.h"
#include "fpga/fpga_window.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_file.h"
#include "settings/env_file.h"
#include "settings/env_locked.h"
#include "tools/settings_entries.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string defaultImage;

bool nameAllowed(const std::string& name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c == '=' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// A value holds no line end or other control character but TAB.
bool valueAllowed(const std::string& value)
{
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return true;
}

void expectFlagFree()
{
    if (fpgaRead16(FPGA_ENV_LOCK) != 0)
        abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (defaultImage.empty()) {
        fuzzMakeBoard();
        if (fpgaMapWindow() != 0 || env_reset_file(pathEnvData) != 0)
            abort();
        defaultImage = fuzzReadBoardFile(pathEnvData);
    }
    fuzzWriteBoardFile(pathEnvData, reinterpret_cast<const uint8_t*>(defaultImage.data()), defaultImage.size());

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string name = input.substr(0, cut);
    std::string value = cut == std::string::npos ? "" : input.substr(cut + 1).c_str();
    const bool allowed = nameAllowed(name) && valueAllowed(value);

    EnvLockedSet set = env_locked_update(name.c_str(), value.c_str());
    expectFlagFree();
    if (!allowed) {
        if (set.update == 0 || fuzzReadBoardFile(pathEnvData) != defaultImage)
            abort();
    }

    char buf[64];
    memset(buf, 'u', sizeof buf);
    EnvLookup got = env_locked_lookup(name.c_str(), buf, sizeof buf, nullptr);
    expectFlagFree();
    int same = env_locked_compare(name.c_str(), value.c_str());
    expectFlagFree();
    // "default" restores the default contents, and an empty value deletes.
    if (allowed && set.update == 0 && name != "default" && !value.empty()) {
        if (value.size() < sizeof buf && (got != EnvLookup::found || value != buf))
            abort();
        if (value.size() < 64 && same != 1)
            abort();
    }

    const char* argv[] = {"setenv", name.c_str(), nullptr};
    env_locked_set_main(2, argv);
    expectFlagFree();
    if (nameAllowed(name) && name != "default") {
        memset(buf, 'u', sizeof buf);
        if (env_locked_lookup(name.c_str(), buf, sizeof buf, nullptr) == EnvLookup::found)
            abort();
    }
    return 0;
}
