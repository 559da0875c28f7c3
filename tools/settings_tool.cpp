#include "tools/settings_tool.h"

#include "fpga/fpga_window.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_listing.h"
#include "settings/env_locked.h"
#include "settings/env_update.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* usageText =
    "usage: %s SUBCOMMAND [ARGS]\n"
    "  print [NAME...]              list the settings of /etc/app_env.data (CRC checked), or the values of NAMEs\n"
    "  print-at PATH [NAME...]      list the settings file PATH, or NAME=VALUE for each NAME\n"
    "  set-at PATH NAME [VALUE]     set NAME in the settings file PATH; without VALUE delete it\n"
    "  set NAME [VALUE]             set NAME in /etc/app_env.data under the settings lock; without VALUE delete it\n"
    "  get NAME [DEFAULT]           print NAME's value, read under the settings lock; a missing NAME\n"
    "                               is stored with DEFAULT when one is given\n"
    "  compare NAME TEXT            print 1 when NAME's value begins with TEXT, else 0 (the exit status too)\n"
    "  reset-file PATH              write the default settings to PATH\n"
    "Exit status: 0 on success; a failed update's result modulo 256 (22 bad arguments or name,\n"
    "unterminated list; 255 overflow or write failure; an error number when the store cannot be\n"
    "read); set: the marker removal's status after a good update; get: 1 when the store cannot be\n"
    "read; compare: 1 on a match; 1 when the FPGA window cannot be mapped; 2 after this text.\n";

int usage(const char* prefix, FILE* stream)
{
    fprintf(stream, usageText, prefix);
    return 2;
}

// A failure never reads as success: a result whose low byte is 0 exits 1.
int exitStatus(int result)
{
    if (result == 0)
        return 0;
    return (result & 0xFF) != 0 ? result & 0xFF : 1;
}

int set(int argc, char** argv)
{
    if (argc < 2)
        return EINVAL;
    EnvLockedSet r = env_locked_update(argv[1], argc >= 3 ? argv[2] : nullptr);
    return r.update != 0 ? exitStatus(r.update) : r.removal;
}

int get(int argc, char** argv)
{
    // Room for any value the data area can hold.
    static std::array<char, env_size + 1> value;
    value.fill('\0');
    EnvLookup outcome = env_locked_lookup(argv[1], value.data(), value.size(), argc >= 3 ? argv[2] : nullptr);
    if (value[0] != '\0')
        printf("%s\n", value.data());
    return outcome == EnvLookup::failed ? 1 : 0;
}

int compare(char** argv)
{
    int result = env_locked_compare(argv[1], argv[2]);
    printf("%d\n", result);
    return result;
}

} // namespace

int settingsTool(const char* usagePrefix, int argc, char** argv)
{
    if (argc < 1)
        return usage(usagePrefix, stderr);
    std::string_view sub = argv[0];
    if (sub == "--help")
        return usage(usagePrefix, stdout);
    if (sub == "print")
        return exitStatus(env_print_file(argc, argv));
    if (sub == "print-at")
        return exitStatus(env_print_at(argc, argv));
    if (sub == "set-at")
        return exitStatus(env_set_at_main(argc, argv));
    if (sub == "reset-file" && argc == 2)
        return exitStatus(env_reset_file(argv[1]));
    // The guarded subcommands take the lock flag in the FPGA window.
    bool guarded = (sub == "set") || (sub == "get" && (argc == 2 || argc == 3)) || (sub == "compare" && argc == 3);
    if (!guarded) {
        fprintf(stderr, "%s: unknown subcommand or wrong arguments: %s\n", usagePrefix, argv[0]);
        return usage(usagePrefix, stderr);
    }
    // Unguarded, the update could meet another writer: stop instead.
    if (fpgaMapWindow() != 0 || !fpgaWindow.bank[1]) {
        fprintf(stderr, "%s: cannot map the FPGA window for the settings lock; nothing done\n", usagePrefix);
        return 1;
    }
    if (sub == "set")
        return set(argc, argv);
    if (sub == "get")
        return get(argc, argv);
    return compare(argv);
}
