/*
 * Runs one settings subcommand from a command line. The table pairs a subcommand's name with its
 * argument limits and handler, settingsTool gives that table to the dispatcher, and the handler
 * turns its arguments into a call on the settings store. Handlers that work under a lock flag in
 * the FPGA window map that window first and stop with 1 when they cannot. exitStatus squeezes the
 * store's results into an exit status without losing a failure. The name shown in messages is
 * shared state, set before the dispatch.
 */
#include "tools/settings_tool.h"

#include "fpga/fpga_window.h"
#include "settings/env_file.h"
#include "settings/env_flash.h"
#include "settings/env_image.h"
#include "settings/env_listing.h"
#include "settings/env_locked.h"
#include "settings/env_mirror.h"
#include "settings/env_text.h"
#include "settings/env_update.h"
#include "tools/tool_args.h"
#include "tools/settings_entries.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A failure never reads as success: a result whose low byte is 0 exits 1.
int exitStatus(int result)
{
    if (result == 0)
        return 0;
    // Only the low byte reaches the parent process: -1 becomes 255, 22 stays 22, and 256, whose
    // low byte is 0, becomes 1.
    return (result & 0xFF) != 0 ? result & 0xFF : 1;
}

// The guarded subcommands take the lock flags in the FPGA window. Unguarded,
// an update or a mirror could meet another writer: stop instead.
const char* toolName = "boardenv";

// Succeeds only when the window is mapped and bank 1 has an address. On failure the message is
// already printed, so the caller just returns 1 before it touches any setting. The argument only
// names the lock in that message.
bool mapLockFlag(const char* lock = "settings lock")
{
    if (fpgaMapWindow() != 0 || !fpgaWindow.bank[1]) {
        fprintf(stderr, "%s: cannot map the FPGA window for the %s; nothing done\n", toolName, lock);
        return false;
    }
    return true;
}

// Without a name the store's own check refuses the update (22).
int runSet(int argc, char** argv)
{
    if (!mapLockFlag())
        return 1;
    // The table lets this subcommand through with no arguments, so argv[1] may be read only after
    // this test. The window is mapped earlier, so a failed mapping gives 1 even when the name is
    // missing too.
    if (argc < 2)
        return EINVAL;
    EnvLockedSet r = env_locked_update(argv[1], argc >= 3 ? argv[2] : nullptr);
    // The removal status counts only after a good update: an update result of -1 exits with 255,
    // whatever the removal gave.
    return r.update != 0 ? exitStatus(r.update) : r.removal;
}

// The table demands at least one argument, so argv[1] is there. The name is checked before the
// window is mapped: a refused name gives 22 even where the FPGA cannot be reached. With a default
// given, this reading command can also write the file.
int runGet(int argc, char** argv)
{
    if (env_refuse_name(argv[1]))
        return EINVAL;
    if (!mapLockFlag())
        return 1;
    // Room for any value the data area can hold.
    static std::array<char, env_size + 1> value;
    // The buffer is cleared so that its first byte tells afterwards whether there is anything to
    // print, even if the lookup stores nothing.
    value.fill('\0');
    EnvLookup outcome = env_locked_lookup(argv[1], value.data(), value.size(), argc >= 3 ? argv[2] : nullptr);
    if (value[0] != '\0') {
        env_put_escaped(value.data(), strlen(value.data()), stdout);
        putchar('\n');
    }
    // An empty value and a missing name both print nothing and exit with 0, so a script cannot
    // tell them apart by the status; only a failed lookup gives 1.
    return outcome == EnvLookup::failed ? 1 : 0;
}

int runCompare(int, char** argv)
{
    if (env_refuse_name(argv[1]))
        return EINVAL;
    if (!mapLockFlag())
        return 1;
    int result = env_locked_compare(argv[1], argv[2]);
    printf("%d\n", result);
    // Returned as it is, not as success or failure: a match prints 1 and exits with 1, the reverse
    // of the usual shell sense.
    return result;
}

// The vector is passed on whole: argv[0] is the subcommand, which stands where the entry points
// expect the command name, so the names start at argv[1] for both.
int runPrint(int argc, char** argv) { return exitStatus(env_print_file(argc, argv)); }
int runPrintAt(int argc, char** argv) { return exitStatus(env_print_at(argc, argv)); }
// Every writer of the settings file takes the settings lock, flag included.
int runSetAt(int argc, char** argv)
{
    // The count is tested first because the table also admits no arguments; that case falls
    // through to the entry point, which answers 22. A path other than the settings file's needs no
    // FPGA window, so such a file can be edited without one.
    if (argc >= 2 && env_names_settings_file(argv[1]) && !mapLockFlag())
        return 1;
    return exitStatus(env_set_at_main(argc, argv));
}

int runResetFile(int, char** argv)
{
    // The table guarantees the path here, so no count test is needed before argv[1] is read.
    if (env_names_settings_file(argv[1]) && !mapLockFlag())
        return 1;
    return exitStatus(env_reset_file(argv[1]));
}

// The flash copy of the image, through the device tables.
int runFlashPrint(int argc, char** argv) { return exitStatus(env_print(argc, argv)); }
// --drop-identity: the copy replaces the unit's identity settings too.
bool identityFlag(const char* command, int argc, char** argv, int from, EnvIdentity* identity)
{
    bool drop = false;
    const ToolFlag flags[] = {{"--drop-identity", nullptr, &drop}};
    if (!toolParseFlags(command, flags, argc, argv, from))
        return false;
    *identity = drop ? EnvIdentity::drop : EnvIdentity::keep;
    return true;
}

int runFlashImport(int argc, char** argv)
{
    EnvIdentity identity;
    // Flags are parsed from index 2 because argv[1] is the path. A wrong flag ends with 2, the
    // same status as a usage error, before the flash is touched.
    if (!identityFlag(argv[0], argc, argv, 2, &identity))
        return 2;
    return exitStatus(env_flash_import(argv[1], identity));
}
int runFlashExport(int argc, char** argv) { return exitStatus(env_flash_export_main(argc, argv)); }
int runFlashFromFile(int, char**) { return exitStatus(env_flash_from_file()); }
// A copy from flash onto the settings file: its identity flag, then the
// settings lock's flag register, which every writer of the file takes.
int runCopyOntoSettingsFile(int argc, char** argv, int (*copy)(EnvIdentity))
{
    // Set by identityFlag only when it returns true, so it must not be used after a refusal.
    EnvIdentity identity;
    if (!identityFlag(argv[0], argc, argv, 1, &identity))
        return 2;
    // Mapped after the flags are parsed, so a mistyped flag gives 2 and not a complaint about the
    // FPGA.
    if (!mapLockFlag())
        return 1;
    return exitStatus(copy(identity));
}
int runFlashToFile(int argc, char** argv) { return runCopyOntoSettingsFile(argc, argv, env_flash_to_file); }
int runRestoreFromFlash(int argc, char** argv) { return runCopyOntoSettingsFile(argc, argv, env_restore_from_flash); }

// The copy itself says nothing: the tool says why a mirror's result is not 0.
void explainMirror(int result)
{
    // env_mirror_copy separates the two cases of result 3: below 0 no copy was made, 0 is a copy
    // that read back equal, above 0 one that failed. This test must stand before the plain test
    // for 3, which would otherwise report that nothing was copied.
    if (result == 3 && env_mirror_copy >= 0)
        fprintf(stderr,
                "%s: mirroring was switched off while the mirror ran (the FPGA flash lock reads 3 and is left so); "
                "its copy on /dev/mtd1 %s\n",
                toolName, env_mirror_copy == 0 ? "was made and read back equal" : "failed");
    else if (result == 3)
        fprintf(stderr, "%s: mirroring is switched off (the FPGA flash lock reads 3): nothing copied\n", toolName);
    else if (result != 0)
        fprintf(stderr,
                "%s: /etc/app_env.data is not mirrored on /dev/mtd1: a flash request failed or the read-back "
                "differed\n",
                toolName);
}

// The mirror on /dev/mtd1, under the flash lock flag (and set-mirror's
// update under the settings lock).
int runSetMirror(int argc, char** argv)
{
    if (!mapLockFlag("settings and flash locks"))
        return 1;
    // Starts at 0 so that explainMirror stays silent when the update fails and no mirror result is
    // stored.
    int mirrored = 0;
    int result = env_locked_set_mirror(argv[1], argc >= 3 ? argv[2] : nullptr, &mirrored);
    explainMirror(mirrored);
    // The exit status comes from the combined result; the mirror's own result serves only for the
    // message above.
    return exitStatus(result);
}

int runMirror(int, char**)
{
    if (!mapLockFlag("flash lock"))
        return 1;
    int result = env_mirror_to_flash();
    explainMirror(result);
    return exitStatus(result);
}

// print-at, set-at and set check their own arguments: the store refuses a
// missing path or name with 22, which the exit status passes on.
constexpr ToolCommand subcommands[] = {
    {"print", "[NAME...]", "list the settings of /etc/app_env.data (CRC checked), or the values of NAMEs", 0, -1,
     runPrint},
    {"print-at", "PATH [NAME...]", "list the settings file PATH, or NAME=VALUE for each NAME", 0, -1, runPrintAt},
    {"set-at", "PATH NAME [VALUE]", "set NAME in the settings file PATH; without VALUE delete it", 0, -1, runSetAt},
    {"set", "NAME [VALUE]", "set NAME in /etc/app_env.data under the settings lock; without VALUE delete it", 0, 2,
     runSet},
    {"get", "NAME [DEFAULT]",
     "print NAME's value, read under the settings lock; a missing NAME is stored with DEFAULT when one is given", 1, 2,
     runGet},
    {"compare", "NAME TEXT", "print 1 when NAME's value begins with TEXT, else 0 (the exit status too)", 2, 2,
     runCompare},
    {"reset-file", "PATH", "write the default settings to PATH", 1, 1, runResetFile},
    {"flash-print", "[NAME...]",
     "list the settings image on flash (the device table's, CRC checked), or NAME=VALUE for each NAME", 0, -1,
     runFlashPrint},
    {"flash-import", "PATH [--drop-identity]",
     "write PATH's bytes (a bare data area) over the flash image's data, under a fresh CRC, when they make a "
     "settings image holding the unit's identity (ethaddr, hostname, wifi_ssid) of /etc/app_env.data, or with "
     "--drop-identity without it",
     1, 2, runFlashImport},
    {"flash-export", "PATH", "write the flash image's data area and four zero bytes to PATH", 1, 1, runFlashExport},
    {"flash-from-file", "", "write /etc/app_env.data to the flash image, under a fresh CRC", 0, 0, runFlashFromFile},
    {"flash-to-file", "[--drop-identity]",
     "write the flash image over /etc/app_env.data, when it is a settings image holding the unit's identity of "
     "the file (or with --drop-identity without it)",
     0, 1, runFlashToFile},
    {"restore-from-flash", "[--drop-identity]", "as flash-to-file, through the device table /etc/env_backup.config", 0,
     1, runRestoreFromFlash},
    {"set-mirror", "NAME [VALUE]", "set as set does, then mirror /etc/app_env.data to /dev/mtd1", 1, 2, runSetMirror},
    {"mirror", "", "mirror /etc/app_env.data to /dev/mtd1 under the flash lock, erased, written and read back", 0, 0,
     runMirror},
};

// These numbers restate what the handlers and exitStatus return, so a changed return value needs a
// change here as well. The 255 entries, for example, are results of -1 after the low byte is
// taken.
constexpr const char* notes =
    "Exit status: 0 on success; a failed update's result modulo 256 (22 bad arguments or name,\n"
    "unterminated list; 255 overflow or write failure; an error number when the store cannot be\n"
    "read; 74 a damaged settings file, never read or written: restore-from-flash or reset-file\n"
    "mends it); set: the marker removal's status after a good update; get: 1 when the store cannot\n"
    "be read; get and compare: 22 for a refused name; compare: 1 on a match; 1 when the FPGA window\n"
    "cannot be mapped; 2 after a wrong subcommand or argument count, with the usage.\n"
    "Flash: the result modulo 256 likewise (255 a failure, a copy that is no settings image or\n"
    "lacks the unit's identity among them; restore-from-flash: 1 the backup device table is\n"
    "unusable; the reads: an error number when the flash cannot be read); mirror and\n"
    "set-mirror: 1 when the copy failed or did not read back, 3 when mirroring is switched off\n"
    "(also while the mirror ran);\n"
    "set-mirror: a failed update's result first. A mirror whose file cannot be opened or read\n"
    "ends with 1, the flash lock flag released.\n";

}   // namespace

// Dispatch uses this same table, so a subcommand added to the array is both documented and
// runnable. The prefix pointer is stored, not copied, and must outlive the table.
ToolTable settingsToolTable(const char* usagePrefix)
{
    return {usagePrefix, "subcommand", usagePrefix, "SUBCOMMAND [ARGS]", subcommands, notes, 28};
}

int settingsTool(const char* usagePrefix, int argc, char** argv)
{
    // Must come before the dispatch: handlers receive only their arguments and take the name for
    // their messages from this variable.
    toolName = usagePrefix;
    return toolDispatch(settingsToolTable(usagePrefix), argc, argv);
}
