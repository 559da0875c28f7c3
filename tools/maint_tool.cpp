/*
 * Runs the unit's provisioning steps and system helpers as shell subcommands. maintToolMain stores
 * the tool's name and passes its table to toolDispatch; the chosen handler checks its arguments,
 * calls the helper and turns the result into output and an exit status. What the status means
 * differs by row: some pass the helper's result on, some reduce it to 0 or 1, and an argument that
 * cannot be parsed gives 2. Results go to standard output and messages to standard error, so a
 * script can read the one without the other.
 */
#include "tools/maint_tool.h"

#include "fpga/fpga_window.h"
#include "maint/factory_defaults.h"
#include "maint/factory_import.h"
#include "maint/maint_paths.h"
#include "maint/system_helpers.h"
#include "tools/tool_args.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/wait.h>
#include <vector>

namespace {

const char* toolName = "boardmaint";

// The longest byte string a dump takes from the command line.
constexpr size_t dumpMaxBytes = 4096;

// A process passes on just the low eight bits of its status, so they are taken here openly: 257
// becomes 1, -1 becomes 255 and 256 becomes 0.
int exitStatus(int result) { return result & 0xFF; }

// A yes/no result printed and passed on, as the settings tool's compare does.
int printed(int result)
{
    printf("%d\n", result);
    return exitStatus(result);
}

int runImport(int argc, char** argv)
{
    // mapFpgaBanks would end with status 1, which here means "a setting changed".
    if (fpgaMapWindow() != 0) {
        fprintf(stderr, "%s: the FPGA window cannot be mapped: nothing imported\n", toolName);
        return importFailed;
    }
    return importFactoryConfig(argc >= 2 ? argv[1] : pathFactoryConfig);
}

int runDefaults(int, char**)
{
    // The settings lock includes a flag in the FPGA, so the banks are mapped before the settings
    // are written.
    mapFpgaBanks();
    return exitStatus(restoreFactoryDefaults());
}

int runMac(int, char**)
{
    uint8_t mac[6];
    int result = getMacAddr(mac);
    // The address is printed before the result is judged, so the line appears on failure too and
    // the status alone tells the two apart.
    printf("%02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return result == 0 ? 0 : 1;
}

int runPidof(int, char** argv)
{
    int pid = pidOf(argv[1]);
    printf("%d\n", pid);
    return pid != 0 ? 0 : 1;
}

int runReboot(int, char**)
{
    int result = rebootDevice();
    // Getting here means the board is still up, so even a result of 0 is turned into status 1
    // below.
    fprintf(stderr, "%s: the board did not restart: %s\n", toolName, strerror(errno));
    return result == 0 ? 1 : exitStatus(result);
}

bool seconds(const char* text, unsigned long* out)
{
    // The INT_MAX limit suits both callers: runSleep casts to unsigned and runWait to int, and
    // neither loses a value.
    if (parseNumber(text, INT_MAX, out))
        return true;
    fprintf(stderr, "%s: SECONDS must be a whole number of seconds, not %s\n", toolName, text);
    return false;
}

int runSleep(int, char** argv)
{
    unsigned long n;
    if (!seconds(argv[1], &n))
        return 2;
    // The seconds left become the status too: 5 left prints 5 and exits with 5, a full sleep
    // prints 0 and exits with 0.
    return printed(static_cast<int>(sleepSeconds(static_cast<unsigned>(n))));
}

int runWait(int, char** argv)
{
    unsigned long n;
    if (!seconds(argv[1], &n))
        return 2;
    return waitSeconds(static_cast<int>(n));
}

// Why a copy failed, by its result.
const char* copyProblem(int result)
{
    switch (result) {
    case copySourceUnopened:
        return "the source cannot be opened, or is the destination itself";
    case copyDestinationUnopened:
        return "the destination cannot be opened";
    case copyWriteFailed:
        return "a write failed; the partial copy is removed";
    case copyReadFailed:
        return "a read failed; the partial copy is removed";
    case copyNoBuffer:
        return "no memory for the copy's buffer";
    }
    return "unknown";
}

int runCopy(int, char** argv)
{
    int result = copyFile(argv[1], argv[2]);
    if (result != copyDone)
        fprintf(stderr, "%s: copy of %s to %s failed: result %d (%s)\n", toolName, argv[1], argv[2], result,
                copyProblem(result));
    // The result is the exit status as it stands, so a script can tell the causes apart. A new
    // copy code needs a text in copyProblem and a mention in the table's help.
    return result;
}

int runStamp(int, char** argv)
{
    unsigned long value;
    if (!parseHex(argv[1], UINT32_MAX, &value)) {
        fprintf(stderr, "%s: VALUE must be a 32-bit hexadecimal number, not %s\n", toolName, argv[1]);
        return 2;
    }
    // The stamp is compared as eight upper-case digits, so VALUE 1A2B matches a first line that
    // begins with 00001A2B. The status follows the printed number: 0 for a match, 1 for a
    // difference.
    return printed(fileStampDiffers(static_cast<uint32_t>(value), argv[2]));
}

int runListed(int, char** argv) { return printed(pathListed(argv[1])); }

// A hit gives status 1 and a miss 0, as printed passes the number on; that is the reverse of the
// grep command's own status. runListed does the same.
int runGrep(int, char** argv) { return printed(grepFile(argv[1], argv[2])); }

int runShellLine(int, char** argv)
{
    int status = runShell(argv[1]);
    printf("%d\n", status);
    if (status == -1)
        return 1;
    // With the usual Linux encoding a command that exits with 3 prints 768, that is 3 << 8, and
    // ends with 3; one killed by signal 9 prints 9 and ends with 128 + 9 = 137, as shells report
    // it.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

int runCommandLine(int, char** argv)
{
    int started = runCommand(argv[1]);
    printf("%d\n", started);
    // The number and the status are opposed here, unlike in printed: a command that started prints
    // 1 and gives status 0.
    return started ? 0 : 1;
}

bool hexBytes(const char* text, std::vector<uint8_t>* bytes)
{
    std::string_view t = text;
    if (t.starts_with("0x") || t.starts_with("0X"))
        t.remove_prefix(2);
    // Empty text is accepted and gives no bytes. An odd number of digits is refused before the
    // loop, where t[i + 1] would run past the end.
    bool ok = t.size() % 2 == 0 && t.size() / 2 <= dumpMaxBytes;
    for (size_t i = 0; ok && i < t.size(); i += 2) {
        int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
        // Bytes pushed up to a wrong digit stay in the vector, so the caller must not use it after
        // false.
        ok = hi >= 0 && lo >= 0;
        bytes->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    if (!ok)
        fprintf(stderr, "%s: HEXBYTES must be up to %zu bytes as pairs of hexadecimal digits (e.g. 0A1B2C), not %s\n",
                toolName, dumpMaxBytes, text);
    return ok;
}

int runDump(int, char** argv)
{
    std::vector<uint8_t> bytes;
    if (!hexBytes(argv[1], &bytes))
        return 2;
    dumpHex(bytes.data(), bytes.size());
    return 0;
}

int runDumpTagged(int, char** argv)
{
    std::vector<uint8_t> bytes;
    if (!hexBytes(argv[1], &bytes))
        return 2;
    dumpHexTagged(bytes.data(), bytes.size());
    return 0;
}

constexpr ToolCommand subcommands[] = {
    {"import", "[PATH]",
     "import a factory configuration file (default /tftpboot/config.fac); exit status 1 when a setting changed, "
     "0 when none had to, 3 when the file could not be read or a setting could not be written",
     0, 1, runImport},
    {"defaults", "",
     "restore the factory settings of the unit's role, keeping its MAC address, host name and "
     "Wi-Fi name; exit status the write's result modulo 256",
     0, 0, runDefaults},
    {"mac", "", "print eth0's MAC address (zeros without eth0)", 0, 0, runMac},
    {"pidof", "NAME", "print the first process id of NAME (0 when none; exit status 1 then)", 1, 1, runPidof},
    {"reboot", "", "stop ravid and sonod, wait a second and restart the board", 0, 0, runReboot},
    {"sleep", "SECONDS", "sleep; print the seconds left when a signal ended it early", 1, 1, runSleep},
    {"wait", "SECONDS", "busy-wait on the time of day", 1, 1, runWait},
    {"copy", "SOURCE DEST",
     "copy a file; exit status 0 copied, 1 source, 2 destination, 3 write, 4 read, "
     "10 no buffer",
     2, 2, runCopy},
    {"stamp", "VALUE PATH", "print 0 when PATH's first line begins with VALUE as %08X, else 1", 2, 2, runStamp},
    {"listed", "PATH", "print 1 when ls lists PATH first, else 0", 1, 1, runListed},
    {"grep", "TEXT PATH", "print 1 when grep finds TEXT in PATH, else 0", 2, 2, runGrep},
    {"shell", "COMMAND", "run COMMAND through /bin/sh; print its raw wait status", 1, 1, runShellLine},
    {"run", "COMMAND", "run COMMAND through the shell without reading its output; print 1 when it started", 1, 1,
     runCommandLine},
    {"dump", "HEXBYTES", "print the bytes in hexadecimal, sixteen to a line", 1, 1, runDump},
    {"dump-tagged", "HEXBYTES", "as dump, after a line \">>\"", 1, 1, runDumpTagged},
};

}   // namespace

ToolTable maintTool(const char* name, const char* usageName)
{
    // The nullptr stands for the notes; without them the manual page gets no notes section.
    return {name, "subcommand", usageName, "SUBCOMMAND [ARGS]", subcommands, nullptr, 24};
}

void maintToolUsage(const char* usageName, bool toStdout)
{
    toolUsage(maintTool(toolName, usageName), toStdout ? stdout : stderr);
}

int maintToolMain(const char* name, const char* usageName, int argc, char** argv)
{
    toolName = name;
    return toolDispatch(maintTool(name, usageName), argc, argv);
}
