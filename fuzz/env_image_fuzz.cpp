// Arbitrary bytes as the settings file, then one kind of operation on it,
// picked by the input's last byte: nothing outside the image may be read
// or written. One operation per input keeps the rate high; the corpus
// carries the inputs that reach each operation's paths.
#include "board/board_paths.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_file.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_listing.h"
#include "settings/env_lookup.h"
#include "settings/env_update.h"
#include "tools/settings_entries.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMakeBoard();
    fuzzWriteSettingsImage(pathEnvData, data, size);
    // A damaged image (short, or its CRC not matching) is never written back.
    std::string before = fuzzReadBoardFile(pathEnvData);
    bool whole =
        before.size() >= env_stored_size &&
        crc32(0, {reinterpret_cast<const uint8_t*>(before.data()) + 4, env_size}) ==
            (uint32_t{static_cast<uint8_t>(before[0])} << 24 | uint32_t{static_cast<uint8_t>(before[1])} << 16 |
             uint32_t{static_cast<uint8_t>(before[2])} << 8 | static_cast<uint8_t>(before[3]));

    // A name and a value from the bytes behind the image, when there are any.
    std::string name = "PEER_IP";
    std::string value = "192.168.0.162";
    if (size > env_stored_size) {
        std::string tail(reinterpret_cast<const char*>(data) + env_stored_size, size - env_stored_size);
        size_t cut = tail.find('\n');
        name = tail.substr(0, cut).c_str();
        value = cut == std::string::npos ? "" : tail.substr(cut + 1).c_str();
    }

    char small[8];
    char buf[64];
    const char* list[] = {"print-at", pathEnvData, name.c_str(), "a", ""};
    switch ((size ? data[size - 1] : 0) % 11) {
    case 0:
        env_get_at(pathEnvData, name.c_str(), small, sizeof small);
        break;
    case 1:
        env_get(name.c_str(), buf, sizeof buf);
        break;
    case 2:
        env_print_at(5, list);
        break;
    case 3:
        env_print_at(2, list);
        break;
    case 4:
        env_print_file(1, list);
        break;
    case 5:
        env_get_default_at(pathEnvData, name.c_str(), small, sizeof small, value.c_str());
        break;
    case 6:
        env_set_at(pathEnvData, name.c_str(), value.c_str());
        break;
    case 7:
        env_set_at(pathEnvData, "x", std::string(size % 9000, 'v').c_str());
        break;
    case 8:
        env_set_at(pathEnvData, name.c_str(), nullptr);
        break;
    case 9:
        env_set(name.c_str(), value.c_str());
        break;
    default:
        env_get_default(name.c_str(), buf, sizeof buf, "d");
        break;
    }
    if (!whole && fuzzReadBoardFile(pathEnvData) != before)
        abort();
    return 0;
}
