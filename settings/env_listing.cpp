#include "settings/env_listing.h"

#include "settings/env_file.h"
#include "settings/env_flash.h"
#include "settings/env_image.h"
#include "settings/env_text.h"

#include <cerrno>
#include <cstdio>

namespace {

int list(int argc, const char* const argv[], int first, bool withName)
{
    if (argc <= first) {
        return env_walk(EnvStep::print).outcome == EnvWalkOutcome::unterminated ? EINVAL : 0;
    }
    int result = 0;
    for (int i = first; i < argc; ++i) {
        EnvWalk w = env_walk(EnvStep::match, argv[i]);
        if (w.outcome == EnvWalkOutcome::unterminated)
            return EINVAL;
        if (w.outcome == EnvWalkOutcome::ended) {
            fprintf(stderr, "## Error: \"%s\" not defined\n", argv[i]);
            result = 1;
            continue;
        }
        if (withName)
            printf("%s=", argv[i]);
        env_put_escaped(env_image.data.data() + w.value, w.terminator - w.value, stdout);
        fputc('\n', stdout);
    }
    return result;
}

// Names are checked before anything is loaded.
bool namesRefused(int argc, const char* const argv[], int first)
{
    for (int i = first; i < argc; ++i)
        if (env_refuse_name(argv[i]))
            return true;
    return false;
}

} // namespace

int env_print_file(int argc, const char* const argv[])
{
    if (namesRefused(argc, argv, 1))
        return EINVAL;
    int rc = env_init_file();
    if (rc != 0)
        return rc;
    return list(argc, argv, 1, false);
}

int env_print_at(int argc, const char* const argv[])
{
    if (argc < 2 || namesRefused(argc, argv, 2))
        return EINVAL;
    int rc = env_load_file(argv[1]);
    if (rc != 0)
        return rc;
    return list(argc, argv, 2, true);
}

int env_print(int argc, const char* const argv[])
{
    if (namesRefused(argc, argv, 1))
        return EINVAL;
    int rc = env_init_flash();
    if (rc != 0)
        return rc;
    return list(argc, argv, 1, true);
}
