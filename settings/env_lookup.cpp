/*
 * Looks a name up in the settings list held in the shared env_image and copies its value into the
 * caller's buffer. The public lookups refuse a bad name first, then load the file into that image,
 * then walk it for the name. The walk yields offsets into the image, so a load must come before it
 * and the value is copied out before anything else changes the image. The lookups with a default
 * share one path after their load, which may also write the default back to the file.
 */
#include "settings/env_lookup.h"

#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_text.h"
#include "settings/env_update.h"

#include <cstdio>
#include <cstring>

namespace {

bool fits(const char* text, size_t length, char* buf, size_t size)
{
    // The terminator needs a byte of its own: a 4-byte value needs size 5 and is refused at size
    // 4. A size of 0 refuses even an empty value.
    if (length + 1 > size)
        return false;
    memcpy(buf, text, length);
    buf[length] = '\0';
    return true;
}

// Copies the matched entry's value when it fits; reports it when it does not.
bool copyValue(const EnvWalk& w, const char* name, char* buf, size_t size)
{
    // The length is the distance between two offsets: a value at 20 with its terminator at 25 has
    // 5 bytes.
    if (fits(env_image.data.data() + w.value, w.terminator - w.value, buf, size))
        return true;
    fprintf(stderr, "## Error: \"%s\" does not fit in %zu bytes\n", name, size);
    return false;
}

// A default that is too long leaves the buffer untouched, and the caller's result does not show
// it.
void copyDefault(const char* name, const char* def, char* buf, size_t size)
{
    if (!fits(def, strlen(def), buf, size))
        fprintf(stderr, "## Error: default of \"%s\" does not fit in %zu bytes\n", name, size);
}

// The two lookups with a default, after their load.
EnvLookup lookupWithDefault(const char* path, const char* name, char* buf, size_t size, const char* def, bool report)
{
    EnvWalk w = env_walk(EnvStep::match, name);
    // Checked before the default is handled, so nothing is added to a list without an end.
    if (w.outcome == EnvWalkOutcome::unterminated)
        return EnvLookup::failed;
    if (w.outcome == EnvWalkOutcome::matched) {
        if (copyValue(w, name, buf, size))
            return EnvLookup::found;
        // The stored value stays; the caller goes on with the default.
        if (def)
            copyDefault(name, def, buf, size);
        return EnvLookup::failed;
    }
    if (report)
        fprintf(stderr, "## Error: \"%s\" not defined\n", name);
    if (def) {
        // A null path means the list came from env_init_file, so the default is stored through
        // env_set. It is copied even when storing fails, which shows only as failed instead of
        // absent.
        int stored = path ? env_set_at(path, name, def) : env_set(name, def);
        copyDefault(name, def, buf, size);
        if (stored != 0)
            return EnvLookup::failed;
    }
    return EnvLookup::absent;
}

// A damaged file is not read, nor is a default stored into it: a caller
// with a default goes on with it, as with a value that does not fit.
void defaultForDamaged(int loaded, const char* name, const char* def, char* buf, size_t size)
{
    if (loaded == env_damaged_file && def)
        copyDefault(name, def, buf, size);
}

}   // namespace

int env_get(const char* name, char* buf, size_t size)
{
    if (env_refuse_name(name) || env_init_file() != 0)
        return -1;
    EnvWalk w = env_walk(EnvStep::match, name);
    if (w.outcome != EnvWalkOutcome::matched)
        return -1;
    return copyValue(w, name, buf, size) ? 0 : -1;
}

int env_get_at(const char* path, const char* name, char* buf, size_t size)
{
    if (env_refuse_name(name) || env_load_file(path) != 0)
        return -1;
    EnvWalk w = env_walk(EnvStep::match, name);
    if (w.outcome == EnvWalkOutcome::unterminated)
        return -1;
    // The result is the same as for a value found, so a caller that must tell them apart has to
    // preset the buffer.
    if (w.outcome == EnvWalkOutcome::ended)
        return 0;
    return copyValue(w, name, buf, size) ? 0 : -1;
}

int env_get_default(const char* name, char* buf, size_t size, const char* def)
{
    if (env_refuse_name(name))
        return -1;
    if (int rc = env_init_file(); rc != 0) {
        defaultForDamaged(rc, name, def, buf, size);
        return -1;
    }
    return lookupWithDefault(nullptr, name, buf, size, def, true) == EnvLookup::found ? 0 : -1;
}

EnvLookup env_lookup_default_at(const char* path, const char* name, char* buf, size_t size, const char* def,
                                int* loadError)
{
    if (env_refuse_name(name))
        return EnvLookup::failed;
    int rc = env_load_file(path);
    // Set for a good load as well, but not when the name was refused above, so the caller should
    // initialise it.
    if (loadError)
        *loadError = rc;
    if (rc != 0) {
        defaultForDamaged(rc, name, def, buf, size);
        return EnvLookup::failed;
    }
    return lookupWithDefault(path, name, buf, size, def, false);
}

int env_get_default_at(const char* path, const char* name, char* buf, size_t size, const char* def)
{
    return env_lookup_default_at(path, name, buf, size, def) == EnvLookup::found ? 0 : -1;
}
