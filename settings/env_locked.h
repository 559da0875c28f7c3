// Guarded settings access: each operation takes the FPGA_ENV_LOCK flag,
// runs one operation on /etc/app_env.data and releases the flag. The flag is
// shared with the board's other programs: 0 free, any other value held.
#pragma once

#include "settings/env_lookup.h"

#include <cstddef>

inline constexpr int env_lock_timeout_get = 6;       // seconds; env_locked_get and env_locked_set
inline constexpr int env_lock_timeout_compare = 3;   // seconds; env_locked_compare

// Our own processes first queue on the file lock /var/run/app_env.lock,
// for at most env_file_lock_wait(time-out) seconds.
constexpr int env_file_lock_wait(int timeoutSeconds) { return 2 * timeoutSeconds + 2; }

// Takes the file lock, then waits in one-second sleeps while the flag is
// held, breaks it once the time-out (counted from the start of the whole
// wait) has passed, and takes it: 0. -1 when the flag was taken without
// the file lock, which could not be used or was given up on (after a
// message). The release clears the flag, then drops the file lock.
int env_lock_acquire(int timeoutSeconds);
void env_lock_release();

// env_get_default_at under the flag into a buffer of `size` bytes (see
// settings/env_lookup.h for a value that does not fit); def may be null.
// Always 0: the buffer tells what was found.
int env_locked_get(const char* name, char* buf, size_t size, const char* def);
// env_locked_get with what the lookup found (see env_lookup_default_at).
EnvLookup env_locked_lookup(const char* name, char* buf, size_t size, const char* def);
// env_set_at under the flag (null value deletes), then the marker
// /var/run/setenv removed after the release, as "rm -f" removes it but
// without a shell: 0 when it is gone or was not there, 1 when it cannot be
// removed (after a message), whatever the update did.
int env_locked_set(const char* name, const char* value);
// env_locked_set with both results: the update's and the marker removal's.
// An update that cannot take the file lock is not made: its result is the
// error number (the open's, or EWOULDBLOCK for a holder given up on), after
// a message; the flag is left alone.
struct EnvLockedSet {
    int update;
    int removal;
};
EnvLockedSet env_locked_update(const char* name, const char* value);
// Every writer of /etc/app_env.data holds the settings lock from its read
// to its write, as the guarded update does, so that no two of them lose
// each other's work (a restore from flash beside an update, say). Takes it
// unless this process holds it already: 0, *taken telling whether it was
// taken here. An error number, nothing taken, after "## Error: the settings
// lock cannot be taken: WHAT not written" when the file lock cannot be used
// or its holder was given up on.
int env_writer_lock(const char* what, bool* taken);
void env_writer_unlock(bool taken);
// True when `path` is /etc/app_env.data (by name, or the same file).
bool env_names_settings_file(const char* path);

// 1 when the stored value begins with `expected` (a missing name or an
// unreadable store counts as the empty value), else 0.
int env_locked_compare(const char* name, const char* expected);
