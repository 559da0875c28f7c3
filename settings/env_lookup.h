// Lookups: a setting's value copied into the caller's buffer of `size` bytes.
//
// A value that does not fit (its length and the NUL exceed `size`) is never
// cut: a cut address or number reads as a different setting. It is refused
// with "## Error: \"NAME\" does not fit in SIZE bytes\n" on standard error,
// the lookup's result is -1 and the buffer stays as it was; a lookup with a
// default copies the default instead (when that fits) and leaves the stored
// value alone in the file. A damaged file (see settings/env_file.h) is not
// read: a lookup fails, and one with a default copies the default without
// storing it.
#pragma once

#include <cstddef>

// /etc/app_env.data with its CRC checked: 0 found; -1 absent, too long or unreadable.
int env_get(const char* name, char* buf, size_t size);
// `path` without a CRC check: 0 found or absent (buffer untouched); -1 too long or unreadable.
int env_get_at(const char* path, const char* name, char* buf, size_t size);
// 0 when found. When absent: -1, and with a default the entry name=default is
// stored and the default copied. Unreadable: -1, buffer untouched.
// env_get_default also reports an absent name on standard error.
int env_get_default(const char* name, char* buf, size_t size, const char* def);
int env_get_default_at(const char* path, const char* name, char* buf, size_t size, const char* def);

// env_get_default_at telling apart what its -1 leaves unsaid: failed when the
// store could not be read, its list is unterminated, the value does not fit
// or a default could not be stored (the buffer then holds the default).
// `loadError`, when given, gets the file load's result (0: it was read).
enum class EnvLookup { found, absent, failed };
EnvLookup env_lookup_default_at(const char* path, const char* name, char* buf, size_t size, const char* def,
                                int* loadError = nullptr);
