/*
 * Lists settings from the settings file, a named file or the flash along one path: check the
 * names, load the source into the shared env_image, then print from it. A loader's nonzero result
 * is returned unchanged and nothing is listed.
 */
#include "settings/env_listing.h"

#include "settings/env_file.h"
#include "settings/env_flash.h"
#include "settings/env_image.h"
#include "settings/env_text.h"

#include <cerrno>
#include <cstdio>

namespace {

// Each name gets its own walk, so output follows the order of names, not of storage. An absent
// name leaves 1 as the result without stopping the rest.
int list(EnvNames names, bool withName)
{
    if (names.empty())
        return env_walk(EnvStep::print).outcome == EnvWalkOutcome::unterminated ? EINVAL : 0;
    int result = 0;
    for (const char* name : names) {
        EnvWalk w = env_walk(EnvStep::match, name);
        if (w.outcome == EnvWalkOutcome::unterminated)
            return EINVAL;
        if (w.outcome == EnvWalkOutcome::ended) {
            fprintf(stderr, "## Error: \"%s\" not defined\n", name);
            result = 1;
            continue;
        }
        if (withName)
            printf("%s=", name);
        // For "ip=1" at 0, value is 3 and terminator 4: one byte. An empty value prints an empty
        // line.
        env_put_escaped(env_image.data.data() + w.value, w.terminator - w.value, stdout);
        fputc('\n', stdout);
    }
    return result;
}

// Names are checked before anything is loaded.
bool namesRefused(EnvNames names)
{
    for (const char* name : names)
        if (env_refuse_name(name))
            return true;
    return false;
}

}   // namespace

int env_list_file(EnvNames names)
{
    if (namesRefused(names))
        return EINVAL;
    int rc = env_init_file();
    if (rc != 0)
        return rc;
    return list(names, false);
}

int env_list_at(const char* path, EnvNames names)
{
    if (namesRefused(names))
        return EINVAL;
    int rc = env_load_file(path);
    if (rc != 0)
        return rc;
    return list(names, true);
}

int env_list_flash(EnvNames names)
{
    if (namesRefused(names))
        return EINVAL;
    int rc = env_init_flash();
    // After a bad CRC the default entries already lie over the image; returning here keeps them
    // from being listed as the flash's.
    if (rc != 0)
        return rc;
    return list(names, true);
}
