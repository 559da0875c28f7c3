/*
 * Decides whether a data area may replace a settings image, by walking its NUL-terminated entries
 * and stopping at the first fault. The form of the list is checked before anything else, so a
 * malformed copy is refused whatever the identity mode. Only with the keep mode is the current
 * settings file then read from disk and its identity names looked up in both areas. Nothing is
 * written here: the caller gets 0 or -1 and acts on it.
 */
#include "settings/env_copy.h"

#include "board/board.h"
#include "board/board_io.h"
#include "board/board_paths.h"
#include "settings/env_crc32.h"
#include "settings/env_node.h"
#include "settings/env_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>

namespace {

// The entries of a data area, read apart from env_image, which holds the
// copy under test. Calls `entry` with each entry's text until it returns
// false; false when an entry runs to the end of the area.
template <typename Entry>
bool eachEntry(std::span<const char, env_size> data, Entry entry)
{
    size_t pos = 0;
    // An empty entry ends the list: for "a=1", NUL, "b=2", NUL, NUL the entries start at 0 and 4,
    // and the walk stops at 8. The bound comes first because a NUL in the last byte puts pos at
    // env_size.
    while (pos < env_size && data[pos] != '\0') {
        const void* nul = memchr(data.data() + pos, '\0', env_size - pos);
        if (!nul)
            return false;
        size_t end = static_cast<size_t>(static_cast<const char*>(nul) - data.data());
        if (!entry(std::string_view(data.data() + pos, end - pos), pos))
            return true;
        pos = end + 1;
    }
    return true;
}

bool holds(std::span<const char, env_size> data, std::string_view name)
{
    bool found = false;
    eachEntry(data, [&](std::string_view e, size_t) {
        // The size test keeps the index of '=' inside the entry, and the '=' itself keeps
        // "hostname2=x" from passing as hostname. An empty value still counts as held.
        found = e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '=';
        return !found;
    });
    return found;
}

// The settings file's data area when the file is a whole image by its CRC.
bool wholeSettingsFile(std::array<char, env_size>* data)
{
    int fd = env_open_node(pathEnvData, O_RDONLY | O_CLOEXEC, EnvNodeKind::regular);
    if (fd < 0)
        return false;
    std::array<uint8_t, env_stored_size> stored;
    size_t got = 0;
    bool read = boardReadFull(fd, stored.data(), stored.size(), &got);
    boardClose(fd);
    if (!read || got != stored.size() || !env_stored_whole(stored))
        return false;
    // The first four stored bytes are the CRC word, so the data area starts behind them.
    memcpy(data->data(), stored.data() + 4, env_size);
    return true;
}

}   // namespace

int env_copy_check(std::span<const char, env_size> data, const char* source, const char* target, EnvIdentity identity)
{
    size_t count = 0;
    size_t badEntry = 0;
    size_t badAt = 0;
    bool terminated = eachEntry(data, [&](std::string_view e, size_t at) {
        // Counted before the check, so entries are numbered from 1 and a badEntry of 0 can mean
        // that none was bad.
        ++count;
        size_t eq = e.find('=');
        if (eq == std::string_view::npos || env_name_fault(e.substr(0, eq))) {
            badEntry = count;
            badAt = at;
            return false;
        }
        return true;
    });
    // A walk stopped by a bad entry returns true, so this catches only a list whose entries were
    // all good up to the unterminated one.
    if (!terminated) {
        fprintf(stderr, "%s is not a settings image: its entry list is not terminated; %s is left as it is\n", source,
                target);
        return -1;
    }
    if (badEntry != 0) {
        fprintf(stderr,
                "%s is not a settings image: entry %zu (at byte 0x%zX) is not NAME=VALUE with a valid name; %s is "
                "left as it is\n",
                source, badEntry, badAt, target);
        return -1;
    }
    if (count == 0) {
        fprintf(stderr, "%s is not a settings image: it holds no settings; %s is left as it is\n", source, target);
        return -1;
    }
    if (identity == EnvIdentity::drop)
        return 0;
    std::array<char, env_size> current;
    if (!wholeSettingsFile(&current))
        return 0;   // no identity to lose: a damaged or missing file is what a copy repairs
    std::string missing;
    // A name missing from both areas is no loss, and a differing value is not compared: only
    // presence counts.
    for (const char* name : env_identity_names)
        if (holds(current, name) && !holds(data, name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    if (missing.empty())
        return 0;
    fprintf(stderr,
            "%s lacks the unit's identity that %s holds (%s); %s is left as it is (--drop-identity replaces it "
            "all the same)\n",
            source, pathEnvData, missing.c_str(), target);
    return -1;
}
