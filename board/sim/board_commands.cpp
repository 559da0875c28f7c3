// killall, pidof and reboot as the simulated board runs them, and which
// shell command lines run on the board, are refused, or go to the machine.
#include "board/sim/board_commands.h"

#include "board/sim/board_processes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstring>
#include <functional>

namespace {

struct SignalName {
    std::string_view name;
    int number;
};
// A signal not listed here is unknown to killall, by name and by number, 0 included.
constexpr std::array<SignalName, 8> signalNames = {{
    {"HUP", SIGHUP},
    {"INT", SIGINT},
    {"QUIT", SIGQUIT},
    {"KILL", SIGKILL},
    {"USR1", SIGUSR1},
    {"USR2", SIGUSR2},
    {"TERM", SIGTERM},
    {"CONT", SIGCONT},
}};

// Takes the name with or without SIG, or the number in decimal: SIGTERM, TERM and 15 all give
// SIGTERM. The text must match whole, so 09 or term is unknown. On false *sig keeps its value.
bool parseSignal(std::string_view text, int* sig)
{
    if (text.starts_with("SIG"))
        text.remove_prefix(3);
    for (const SignalName& s : signalNames)
        if (s.name == text || std::to_string(s.number) == text) {
            *sig = s.number;
            return true;
        }
    return false;
}

// A raw wait status keeps the exit code in its second byte, with the low byte zero for a normal
// exit: code 1 becomes 256, code 127 becomes 32512.
int exitStatus(int code) { return code << 8; }

int killall(const std::vector<std::string>& argv, FILE* err)
{
    int sig = SIGTERM;
    size_t i = 1;
    // A -s with nothing after it fails this test and falls to the next branch, where "s" is no
    // known signal.
    if (i < argv.size() && argv[i] == "-s" && i + 1 < argv.size()) {
        if (!parseSignal(argv[i + 1], &sig)) {
            fprintf(err, "killall: %s: unknown signal\n", argv[i + 1].c_str());
            return exitStatus(1);
        }
        i += 2;
    } else if (i < argv.size() && argv[i].size() > 1 && argv[i][0] == '-') {
        if (!parseSignal(std::string_view(argv[i]).substr(1), &sig)) {
            fprintf(err, "killall: %s: unknown signal\n", argv[i].c_str() + 1);
            return exitStatus(1);
        }
        ++i;
    }
    if (i >= argv.size()) {
        fputs("usage: killall [-s SIGNAL | -SIGNAL] NAME...\n", err);
        return exitStatus(1);
    }
    std::vector<SimProcess> running = simBoardProcesses();
    bool everyName = true;
    for (; i < argv.size(); ++i) {
        bool any = false;
        // A match counts only when the signal was sent. simSignalBoardProcess refuses the calling
        // process, so a name that it alone bears is reported as not found.
        for (const SimProcess& p : running)
            if (p.name == argv[i] && simSignalBoardProcess(p, sig))
                any = true;
        if (!any) {
            fprintf(err, "%s: no process found\n", argv[i].c_str());
            everyName = false;
        }
    }
    // One missing name fails the whole command, though the others were signalled: with only a
    // running, "killall a b" signals a and returns 256.
    return exitStatus(everyName ? 0 : 1);
}

int pidof(const std::vector<std::string>& argv, FILE* out)
{
    bool single = false;
    std::vector<int> found;
    std::vector<SimProcess> running = simBoardProcesses();
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-s") {
            single = true;
            continue;
        }
        for (const SimProcess& p : running)
            if (p.name == argv[i])
                found.push_back(p.pid);
    }
    if (found.empty())
        return exitStatus(1);
    // Newest first, as pidof lists them.
    std::sort(found.begin(), found.end(), std::greater<int>());
    // Ids 12 and 40 print as "40 12"; with -s only 40 is printed.
    for (size_t i = 0; i < found.size() && (!single || i == 0); ++i)
        fprintf(out, i == 0 ? "%d" : " %d", found[i]);
    fputc('\n', out);
    return exitStatus(0);
}

// Strips only these four program directories, so /usr/sbin/reboot gives reboot while /opt/reboot
// stays whole and matches no board command.
std::string_view programName(std::string_view word)
{
    for (std::string_view dir : {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/"})
        if (word.starts_with(dir))
            return word.substr(dir.size());
    return word;
}

// Programs that signal processes or restart the machine.
constexpr std::array<std::string_view, 10> processPrograms = {"killall", "pidof",    "reboot",   "kill",
                                                              "pkill",   "halt",     "poweroff", "shutdown",
                                                              "telinit", "systemctl"};

// Characters that form a word here. Quotes, $, ;, |, & and wildcards are left out, so simShellKind
// sees a line using them as more than a plain command.
bool plainChar(char c) { return isalnum(static_cast<unsigned char>(c)) || strchr("_./+:,@%=-", c); }

// The line with the shell's quoting taken out (quotes, backslashes, escaped
// line ends), so that k''ill, k\ill or "kill" still names kill.
std::string unquoted(std::string_view line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        // Both characters of an escaped line end go: the newline, if kept, would split the name
        // and hide it from namesProcessProgram.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\n')
            ++i;
        else if (line[i] != '\'' && line[i] != '"' && line[i] != '\\')
            out += line[i];
    }
    return out;
}

// Whether any word of the line is a program that signals processes or
// restarts the machine, bare or by its path.
bool namesProcessProgram(std::string_view line)
{
    // The position in the line does not count, so "echo reboot" matches too. Only whole words do:
    // killall5 is not killall.
    size_t i = 0;
    while (i < line.size()) {
        if (!plainChar(line[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < line.size() && plainChar(line[j]))
            ++j;
        std::string_view base = line.substr(i, j - i);
        size_t slash = base.rfind('/');
        if (slash != std::string_view::npos)
            base.remove_prefix(slash + 1);
        if (std::find(processPrograms.begin(), processPrograms.end(), base) != processPrograms.end())
            return true;
        i = j;
    }
    return false;
}

}   // namespace

bool simBoardCommand(const std::vector<std::string>& argv, FILE* out, FILE* err, int* status)
{
    if (argv.empty())
        return false;
    std::string_view program = programName(argv[0]);
    if (program == "killall")
        *status = killall(argv, err);
    else if (program == "pidof")
        *status = pidof(argv, out);
    else if (program == "reboot") {
        if (argv.size() > 2 || (argv.size() == 2 && argv[1] != "-f")) {
            fputs("usage: reboot [-f]\n", err);
            *status = exitStatus(1);
        } else {
            // Ends the calling process, so no status is set on this path.
            simReboot();
        }
    } else
        return false;
    return true;
}

SimShellKind simShellKind(std::string_view line, std::vector<std::string>* argv)
{
    // Names the shell builds as it runs (from variables, command
    // substitution, eval) are beyond this check: it keeps slips off the
    // machine, it is no sandbox.
    if (!namesProcessProgram(line) && !namesProcessProgram(unquoted(line)))
        return SimShellKind::machine;
    // Stays true only while blanks and plain words make up the line. "killall -9 app" splits into
    // three words for the board; "killall app; ls" and "killall 'app'" turn it false and are
    // refused.
    bool plain = true;
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (!plainChar(line[i])) {
            if (line[i] != ' ' && line[i] != '\t')
                plain = false;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < line.size() && plainChar(line[j]))
            ++j;
        words.emplace_back(line.substr(i, j - i));
        i = j;
    }
    std::string_view first = words.empty() ? std::string_view() : programName(words[0]);
    // programName keeps other directories, while namesProcessProgram drops any: /opt/killall
    // therefore gets this far but is refused. *argv is written only here.
    if (plain && (first == "killall" || first == "pidof" || first == "reboot")) {
        *argv = words;
        return SimShellKind::board;
    }
    return SimShellKind::refused;
}

bool simShellOnBoard(const char* line, FILE* out, int* status)
{
    std::vector<std::string> argv;
    switch (simShellKind(line, &argv)) {
    case SimShellKind::machine:
        return false;
    case SimShellKind::board:
        // Text already buffered goes out before the command writes its own messages or, for
        // reboot, ends the process.
        fflush(nullptr);
        return simBoardCommand(argv, out, stderr, status);
    case SimShellKind::refused:
        fprintf(stderr,
                "the simulated board runs killall, pidof and reboot only as a command line of their own, and no "
                "other program that signals processes or restarts the machine: %s\n",
                line);
        *status = exitStatus(127);
        // True keeps boardRunShell from handing the refused line to the machine's shell.
        return true;
    }
    return false;
}
