// Listings for the settings tools: every entry, or the named ones.
#pragma once

// argv[0] is the command name. Without names every entry is printed as a
// line; with names each found one is printed, an absent one reported with
// "## Error: \"NAME\" not defined\n" on standard error. Results: the
// loader's when the load fails; otherwise 0 when every name was found, 1
// when one was not, 22 when the list is unterminated (the listing stops).
//
// env_print_file: /etc/app_env.data with its CRC checked; a found name prints its value alone.
int env_print_file(int argc, const char* const argv[]);
// env_print_at: argv[1] is the path; a found name prints NAME=VALUE. 22 without a path.
int env_print_at(int argc, const char* const argv[]);
// env_print: the flash image (settings/env_flash.h), its CRC checked; a
// found name prints NAME=VALUE. A damaged flash copy lists nothing: -1.
int env_print(int argc, const char* const argv[]);
