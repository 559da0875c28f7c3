#include "maint/factory_defaults.h"

#include "board/board.h"
#include "board/board_paths.h"
#include "fpga/fpga_window.h"
#include "maint/maint_paths.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_locked.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct DefaultRow {
    const char* setting;
    const char* value;   // null: the setting is removed
};

// The unit's identity, kept across the reset, in this order.
constexpr std::array<const char*, 3> identityNames = {"ethaddr", "hostname", "wifi_ssid"};
constexpr std::array<const char*, 3> identityLabels = {"ethaddr  is %s\n", "hostname is %s\n", "ssid     is %s\n"};

constexpr std::array<DefaultRow, 3> decoderRows = {{
    {"ipaddr", "192.168.0.162"},
    {"RX_TYPE", "SLAVE1"},
    {"PEER_IP", "192.168.0.161"},
}};
constexpr std::array<DefaultRow, 4> encoderRows = {{
    {"ipaddr", "192.168.0.161"},
    {"AUDIO_PORT", "HDMI-SPDIF"},
    {"PEER_IP", "192.168.0.162"},
    {"TX_MODE", nullptr},
}};
constexpr std::array<DefaultRow, 12> commonRows = {{
    {"GRP_IP", "227.2.2.8"},
    {"MULTICAST", "DISABLE"},
    {"FACTORY_RESET", "1"},
    {"FrequencyBand", "5.2"},
    {"DHCP", "OFF"},
    {"bootdelay", "1"},
    {"baudrate", "38400"},
    {"serverip", "192.168.0.12"},
    {"gatewayip", "192.168.0.1"},
    {"gateway", "192.168.0.1"},
    {"netmask", "255.255.255.0"},
    {"MODE", "LAN"},
}};

using Entries = std::vector<std::string>;

// The entries of the loaded image in list order; false when an entry runs to
// the end of the data area (the entries before it are kept).
bool loadedEntries(Entries* entries)
{
    entries->clear();
    const char* d = env_image.data.data();
    size_t pos = 0;
    while (pos < env_size && d[pos] != '\0') {
        const void* nul = memchr(d + pos, '\0', env_size - pos);
        if (!nul)
            return false;
        size_t end = static_cast<size_t>(static_cast<const char*>(nul) - d);
        entries->emplace_back(d + pos, end - pos);
        pos = end + 1;
    }
    return true;
}

// The entry that `name` selects: the text before its first '=' is the name.
bool selects(const std::string& entry, const char* name)
{
    size_t n = strlen(name);
    return entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=';
}

std::optional<std::string> valueOf(const Entries& entries, const char* name)
{
    for (const std::string& e : entries)
        if (selects(e, name))
            return e.substr(strlen(name) + 1);
    return std::nullopt;
}

// As an update does it: the old entry goes, the new one is appended.
void setEntry(Entries* entries, const char* name, const char* value)
{
    for (auto it = entries->begin(); it != entries->end(); ++it)
        if (selects(*it, name)) {
            entries->erase(it);
            break;
        }
    if (value)
        entries->push_back(std::string(name) + "=" + value);
}

// The stock image, when it is whole: 8192 bytes with a matching CRC.
bool loadStock(Entries* entries)
{
    struct stat st;
    if (boardStat(pathDefaultEnv, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(env_stored_size) || env_load_file(pathDefaultEnv) != 0)
        return false;
    return env_crc_matches() && loadedEntries(entries);
}

// Puts the entries into env_image with a fresh CRC; false when they do not fit.
bool storeEntries(const Entries& entries)
{
    size_t used = 1;   // the terminating empty entry
    for (const std::string& e : entries)
        used += e.size() + 1;
    if (used > env_size) {
        fputs("Error: environment overflow, factory defaults not written\n", stderr);
        return false;
    }
    env_image.data.fill('\0');
    size_t pos = 0;
    for (const std::string& e : entries) {
        memcpy(env_image.data.data() + pos, e.data(), e.size());
        pos += e.size() + 1;
    }
    env_update_crc();
    return true;
}

// Under the settings lock: reads the identity, builds the new image and
// replaces the settings file once. The printed lines keep their order.
int restoreUnderLock()
{
    Entries current;
    int loaded = env_load_file(pathEnvData);
    bool currentWhole = loaded == 0 && loadedEntries(&current);
    if (loaded != 0 && loaded != ENOENT) {
        fprintf(stderr, "can't read %s: factory defaults not written, the unit's identity would be lost\n",
                pathEnvData);
        return -1;
    }
    std::array<std::optional<std::string>, 3> identity;
    for (size_t i = 0; i < identityNames.size(); ++i) {
        identity[i] = valueOf(current, identityNames[i]);
        printf(identityLabels[i], identity[i] ? identity[i]->c_str() : "");
    }

    puts("load default env .........!");
    Entries image;
    if (!loadStock(&image)) {
        fprintf(stderr, "Warning: %s is missing or fails its CRC check: the current settings are kept as the base\n",
                pathDefaultEnv);
        if (!currentWhole) {
            fprintf(stderr, "can't use %s either: factory defaults not written\n", pathEnvData);
            return -1;
        }
        image = current;
    }

    puts("write ethaddr,ssid........!");
    // A setting the unit lacks is not written: the stock value, if any, stays.
    for (size_t i = 0; i < identityNames.size(); ++i)
        if (identity[i])
            setEntry(&image, identityNames[i], identity[i]->c_str());
    if (isDecoderBoard())
        for (const DefaultRow& r : decoderRows)
            setEntry(&image, r.setting, r.value);
    else
        for (const DefaultRow& r : encoderRows)
            setEntry(&image, r.setting, r.value);
    for (const DefaultRow& r : commonRows)
        setEntry(&image, r.setting, r.value);
    if (!storeEntries(image))
        return -1;
    return env_write_file(pathEnvData);
}

}   // namespace

int restoreFactoryDefaults()
{
    puts("backup ethaddr,ssid.......!");
    // A replacement of the whole file without the file lock could lose
    // another writer's update, or be lost to it: not made.
    int result = -1;
    if (env_lock_acquire(env_lock_timeout_get) == 0)
        result = restoreUnderLock();
    else
        fputs("## Error: the settings lock cannot be taken: the factory defaults are not written\n", stderr);
    env_lock_release();
    // The marker of a settings change goes after every update, as after env_locked_set.
    boardUnlink(pathSetenvMarker);
    return result;
}
