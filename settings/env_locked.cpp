#include "settings/env_locked.h"

#include "board/board.h"
#include "board/board_paths.h"
#include "fpga/fpga_window.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_lookup.h"
#include "settings/env_update.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

void env_lock_acquire(int timeoutSeconds)
{
    time_t start = time(nullptr);
    // Read, then write: the flag register has no atomic exchange.
    while (fpgaRead16(FPGA_ENV_LOCK) != 0) {
        sleep(1);
        // A holder that died never releases: break the flag and try again.
        if (time(nullptr) > start + timeoutSeconds)
            fpgaWrite16(FPGA_ENV_LOCK, 0);
    }
    fpgaWrite16(FPGA_ENV_LOCK, 1);
}

void env_lock_release() { fpgaWrite16(FPGA_ENV_LOCK, 0); }

int env_locked_get(const char* name, char* buf, size_t size, const char* def)
{
    env_lock_acquire(env_lock_timeout_get);
    env_get_default_at(pathEnvData, name, buf, size, def);
    env_lock_release();
    return 0;
}

int env_locked_set(const char* name, const char* value)
{
    env_lock_acquire(env_lock_timeout_get);
    env_set_at(pathEnvData, name, value);
    env_lock_release();
    std::string command = std::string("rm -f ") + pathSetenvMarker;
    return boardRunShell(command.c_str());
}

int env_locked_compare(const char* name, const char* expected)
{
    // Compared with the whole stored value, so a long value compares as any other.
    const char* stored = "";
    env_lock_acquire(env_lock_timeout_compare);
    if (env_load_file(pathEnvData) == 0) {
        EnvWalk w = env_walk(EnvStep::match, name);
        if (w.outcome == EnvWalkOutcome::matched)
            stored = env_image.data.data() + w.value;
    }
    env_lock_release();
    return strncmp(expected, stored, strlen(expected)) == 0 ? 1 : 0;
}

int env_locked_set_main(int argc, const char* const argv[])
{
    if (argc < 2)
        return EINVAL;
    return env_locked_set(argv[1], argc >= 3 ? argv[2] : nullptr);
}
