// Arbitrary bytes as the device table and the settings file together: the
// table up to the input's first NUL, the image after it. Then one
// operation, picked by the input's last byte. A table that does not name an
// existing first device must keep every operation away from the file.
#include "board/board_paths.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_file.h"
#include "settings/env_device.h"
#include "settings/env_listing.h"
#include "settings/env_lookup.h"
#include "settings/env_update.h"
#include "tools/settings_entries.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMakeBoard();
    const uint8_t* cut = static_cast<const uint8_t*>(memchr(data, '\0', size));
    size_t tableSize = cut ? static_cast<size_t>(cut - data) : size;
    size_t imageStart = cut ? tableSize + 1 : size;
    fuzzWriteBoardFile(pathEnvConfig, data, tableSize);
    fuzzWriteSettingsImage(pathEnvData, data + imageStart, size - imageStart);

    if (env_parse_config(pathEnvConfig) == 0) {
        for (const EnvDevice& row : env_devices)
            if (!memchr(row.device_name, '\0', sizeof row.device_name))
                abort();
    }
    bool usable = env_check_device() == 0;
    std::string before = usable ? std::string() : fuzzReadBoardFile(pathEnvData);

    char buf[32];
    memset(buf, 'u', sizeof buf);
    const char* list[] = {"print", "PEER_IP", "company"};
    int found = -1;
    switch ((size ? data[size - 1] : 0) % 6) {
    case 0:
        found = env_get("PEER_IP", buf, sizeof buf);
        break;
    case 1:
        found = env_get_default_at(pathEnvData, "MULTICAST_TTL", buf, sizeof buf, "1");
        break;
    case 2:
        env_set("PEER_IP", "10.0.0.2");
        break;
    case 3:
        env_set_at(pathEnvData, "company", nullptr);
        break;
    case 4:
        env_print_file(3, list);
        break;
    default:
        env_print_file(1, list);
        break;
    }
    if (!usable) {
        // Nothing loaded: the buffer untouched, the file as it was.
        if (found == 0)
            abort();
        for (char c : buf)
            if (c != 'u')
                abort();
        if (fuzzReadBoardFile(pathEnvData) != before)
            abort();
    }
    return 0;
}
