/*
 * Adapts the settings store's functions to a command's argument count and vector: an entry point
 * picks its arguments by position and hands back the store's result unchanged. An absent value
 * travels on as a null pointer, an absent name list as an empty EnvNames. No lock flag is mapped
 * here, so a caller that needs one maps it before the call.
 */
#include "tools/settings_entries.h"

#include "settings/env_copy.h"
#include "settings/env_flash.h"
#include "settings/env_listing.h"
#include "settings/env_locked.h"
#include "settings/env_mirror.h"
#include "settings/env_update.h"

#include <cerrno>

namespace {

// The arguments from argv[first] on; none when there are fewer.
EnvNames namesFrom(int argc, const char* const argv[], int first)
{
    // With argc 4 and first 2 this gives argv[2] and argv[3]. The test comes first because a
    // negative difference would turn into a huge count.
    return argc > first ? EnvNames(argv + first, static_cast<size_t>(argc - first)) : EnvNames();
}

// The optional VALUE at argv[at]: absent deletes.
const char* valueAt(int argc, const char* const argv[], int at) { return argc > at ? argv[at] : nullptr; }

}   // namespace

int env_set_at_main(int argc, const char* const argv[])
{
    if (argc < 3)
        return EINVAL;
    return env_set_at(argv[1], argv[2], valueAt(argc, argv, 3));
}

int env_locked_set_main(int argc, const char* const argv[])
{
    if (argc < 2)
        return EINVAL;
    return env_locked_set(argv[1], valueAt(argc, argv, 2));
}

int env_locked_set_mirror_main(int argc, const char* const argv[])
{
    if (argc < 2)
        return EINVAL;
    // Receives the mirror's own result, which is dropped here; the caller sees only the returned
    // one.
    int mirrored;
    return env_locked_set_mirror(argv[1], valueAt(argc, argv, 2), &mirrored);
}

int env_flash_import_main(int argc, const char* const argv[])
{
    if (argc != 2)
        return -1;
    return env_flash_import(argv[1], EnvIdentity::keep);
}

int env_flash_export_main(int argc, const char* const argv[])
{
    if (argc != 2)
        return -1;
    return env_flash_export(argv[1]);
}

int env_print_file(int argc, const char* const argv[]) { return env_list_file(namesFrom(argc, argv, 1)); }

int env_print_at(int argc, const char* const argv[])
{
    if (argc < 2)
        return EINVAL;
    return env_list_at(argv[1], namesFrom(argc, argv, 2));
}

int env_print(int argc, const char* const argv[]) { return env_list_flash(namesFrom(argc, argv, 1)); }
