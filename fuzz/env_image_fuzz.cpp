// Arbitrary bytes as the settings file, then every kind of operation on
// it: nothing outside the image may be read or written.
#include "board/board_paths.h"
#include "fuzz/fuzz_board.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_listing.h"
#include "settings/env_lookup.h"
#include "settings/env_update.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (fuzzBoardRoot.empty())
        fuzzMakeBoard();
    fuzzWriteBoardFile(pathEnvData, data, size);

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
    env_get_at(pathEnvData, name.c_str(), small, sizeof small);
    env_get(name.c_str(), buf, sizeof buf);
    const char* list[] = {"print-at", pathEnvData, name.c_str(), "a", ""};
    env_print_at(5, list);
    env_print_at(2, list);
    env_print_file(1, list);
    env_get_default_at(pathEnvData, name.c_str(), small, sizeof small, value.c_str());
    env_set_at(pathEnvData, name.c_str(), value.c_str());
    env_set_at(pathEnvData, "x", std::string(size % 9000, 'v').c_str());
    env_set_at(pathEnvData, name.c_str(), nullptr);
    env_set(name.c_str(), value.c_str());
    env_get_default(name.c_str(), buf, sizeof buf, "d");
    return 0;
}
