// Listings for the settings tools: every entry, or the named ones.
#pragma once

#include <span>

// Without names every entry is printed as a line; with names each found one
// is printed, an absent one reported with "## Error: \"NAME\" not defined\n"
// on standard error. Results: the loader's when the load fails; otherwise 0
// when every name was found, 1 when one was not, 22 when the list is
// unterminated (the listing stops), or when a name is refused before
// anything is loaded.
using EnvNames = std::span<const char* const>;
// /etc/app_env.data with its CRC checked; a found name prints its value alone.
int env_list_file(EnvNames names);
// `path`; a found name prints NAME=VALUE.
int env_list_at(const char* path, EnvNames names);
// The flash image (settings/env_flash.h), its CRC checked; a found name
// prints NAME=VALUE. A damaged flash copy lists nothing: -1.
int env_list_flash(EnvNames names);
