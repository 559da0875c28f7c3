// The settings store's entry points that take a command's argument count
// and vector (argv[0] the command name), as the board's other programs call
// them; each checks its arguments and runs the store's operation.
#pragma once

// PATH NAME [VALUE]: env_set_at (no value deletes the name); 22 without a name.
int env_set_at_main(int argc, const char* const argv[]);
// NAME [VALUE]: env_locked_set; 22 without a name, the flag left alone.
int env_locked_set_main(int argc, const char* const argv[]);
// NAME [VALUE]: env_locked_set_mirror; 22 without a name, nothing done.
int env_locked_set_mirror_main(int argc, const char* const argv[]);
// PATH: env_flash_import keeping the unit's identity; -1 unless exactly one path.
int env_flash_import_main(int argc, const char* const argv[]);
// PATH: env_flash_export; -1 unless exactly one path.
int env_flash_export_main(int argc, const char* const argv[]);
// [NAME...]: the listings of settings/env_listing.h. env_print_file lists
// /etc/app_env.data, env_print the flash image; env_print_at takes the path
// first (22 without one).
int env_print_file(int argc, const char* const argv[]);
int env_print_at(int argc, const char* const argv[]);
int env_print(int argc, const char* const argv[]);
