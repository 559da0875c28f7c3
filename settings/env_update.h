// Updates: set, replace or delete one setting and write the image back.
#pragma once

// A null value deletes the name; an empty value stores "name=". The name
// "default" rewrites the image with the default contents. An empty name, or
// one holding "=" or a control character, is refused with a message: 22,
// nothing written. An entry that does not fit is refused with "Error:
// environment overflow: ..." (what it asks for, what is free, and that
// nothing was written). Results: 0; the
// value of errno when the load failed; 22 for an unterminated list; -1 on
// overflow (nothing written) or when the write failed.
// env_set works on /etc/app_env.data with its CRC checked.
int env_set(const char* name, const char* value);
int env_set_at(const char* path, const char* name, const char* value);
