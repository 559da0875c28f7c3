#include "settings/env_update.h"

#include "board/board_paths.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_locked.h"
#include "settings/env_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

inline constexpr int writeNeeded = 1;

// Where the entry list after `from` ends: the position of its empty entry, or
// env_size when the last entry's NUL is the last byte. -1 when an entry runs
// to the end of data.
ptrdiff_t listEnd(size_t from)
{
    const char* d = env_image.data.data();
    size_t pos = from;
    while (pos < env_size && d[pos] != '\0') {
        const void* nul = memchr(d + pos, '\0', env_size - pos);
        if (!nul)
            return -1;
        pos = static_cast<size_t>(static_cast<const char*>(nul) - d) + 1;
    }
    return static_cast<ptrdiff_t>(pos);
}

// Changes the loaded image: writeNeeded, 22 or -1.
int change(const char* name, const char* value)
{
    char* d = env_image.data.data();
    if (strcmp(name, "default") == 0) {
        env_copy_default();
        return writeNeeded;
    }
    EnvWalk w = env_walk(EnvStep::match, name);
    if (w.outcome == EnvWalkOutcome::unterminated)
        return EINVAL;
    if (w.outcome == EnvWalkOutcome::matched) {
        // The entries behind the removed one move down over it.
        ptrdiff_t end = listEnd(w.terminator + 1);
        if (end < 0) {
            fputs("## Error: environment not terminated\n", stderr);
            return EINVAL;
        }
        size_t tail = static_cast<size_t>(end) - (w.terminator + 1);
        memmove(d + w.entry, d + w.terminator + 1, tail);
        d[w.entry + tail] = '\0';
        if (tail == 0)
            d[w.entry + 1] = '\0';
    }
    if (!value)
        return writeNeeded;
    // Appended where the list ends now. The room asked for is twice the
    // name's length and the value's length and 4, as the board has always
    // asked: more than the entry takes, never less.
    ptrdiff_t end = listEnd(0);
    if (end < 0)
        return EINVAL;
    size_t pos = static_cast<size_t>(end);
    size_t nameLength = strlen(name);
    size_t valueLength = strlen(value);
    if (2 * nameLength + valueLength + 4 > env_size - pos) {
        // Nothing is written: the file keeps what it held, the old entry too.
        fprintf(stderr, "Error: environment overflow: \"%s\" does not fit (it asks for %zu bytes, %zu are free); %s\n",
                name, 2 * nameLength + valueLength + 4, env_size - pos,
                w.outcome == EnvWalkOutcome::matched ? "nothing written, the stored value is kept" : "nothing written");
        return -1;
    }
    memcpy(d + pos, name, nameLength);
    d[pos + nameLength] = '=';
    memcpy(d + pos + nameLength + 1, value, valueLength + 1);
    d[pos + nameLength + 1 + valueLength + 1] = '\0';
    return writeNeeded;
}

// Refused before anything is loaded or written.
bool validName(const char* name)
{
    const char* fault = env_name_fault(name ? name : "");
    if (fault)
        fputs(fault, stderr);
    return !fault;
}

bool validValue(const char* value)
{
    const char* fault = value ? env_value_fault(value) : nullptr;
    if (fault)
        fputs(fault, stderr);
    return !fault;
}

}   // namespace

namespace {

int setLocked(const char* name, const char* value)
{
    // 1 for an unusable device table, the error number for an unreadable file.
    int rc = env_init_file();
    if (rc != 0)
        return rc;
    rc = change(name, value);
    if (rc != writeNeeded)
        return rc;
    env_update_crc();
    if (env_file_io(env_io_write) != 0) {
        if (!env_write_unsynced)
            fputs("Error: can't write fw_env to flash\n", stderr);
        return -1;
    }
    return 0;
}

int setAtLocked(const char* path, const char* name, const char* value)
{
    int rc = env_load_file(path);
    if (rc != 0)
        return rc;
    rc = change(name, value);
    if (rc != writeNeeded)
        return rc;
    env_update_crc();
    return env_write_file(path);
}

// The settings file's writers hold the settings lock from the load to the
// write (see env_writer_lock); other files are the caller's own.
template <typename Write>
int underWriterLock(const char* path, const char* name, Write write)
{
    if (!env_names_settings_file(path))
        return write();
    bool taken;
    std::string what = std::string("\"") + name + "\"";
    if (int rc = env_writer_lock(what.c_str(), &taken); rc != 0)
        return rc;
    int rc = write();
    env_writer_unlock(taken);
    return rc;
}

}   // namespace

int env_set(const char* name, const char* value)
{
    if (!validName(name) || !validValue(value))
        return EINVAL;
    return underWriterLock(pathEnvData, name, [&] { return setLocked(name, value); });
}

int env_set_at(const char* path, const char* name, const char* value)
{
    if (!validName(name) || !validValue(value))
        return EINVAL;
    return underWriterLock(path, name, [&] { return setAtLocked(path, name, value); });
}
