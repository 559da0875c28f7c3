// Arbitrary bytes as the device table: rows never run past their fields.
#include "board/board_paths.h"
#include "fuzz/fuzz_board.h"
#include "settings/env_device.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMakeBoard();
    fuzzWriteBoardFile(pathEnvConfig, data, size);
    if (env_parse_config(pathEnvConfig) == 0) {
        for (const EnvDevice& row : env_devices)
            if (!memchr(row.device_name, '\0', sizeof row.device_name))
                abort();
    }
    env_check_device();
    return 0;
}
