// The simulated board's processes, its killall, pidof and reboot, and the
// seam's program runs: nothing here ever signals or restarts anything of the
// machine.
#include "board/sim/board_processes.h"

#include "board/board.h"
#include "board/posix_command.h"
#include "board/sim/sim_board.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The names this process registered under, with their locked files kept open:
// closing any descriptor of a locked file would drop the lock.
std::vector<std::string> ownNames;

bool validName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

std::string processFile(int pid, const std::string& name)
{
    return simHostPath(simProcessesPath) + "/" + std::to_string(pid) + "-" + name;
}

// True while the process `pid` holds the lock of its file.
bool holdsLock(int pid, const std::string& name)
{
    if (pid == getpid())
        return std::find(ownNames.begin(), ownNames.end(), name) != ownNames.end();
    int fd = ::open(processFile(pid, name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid == pid;
    ::close(fd);
    return held;
}

// Signals a board process only while it still is one: through a descriptor
// of the process itself, checked after it was taken, so that the signal
// cannot reach a process that took over the id in between.
bool signalBoardProcess(const SimProcess& p, int sig)
{
    if (p.pid == getpid())
        return false;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
    if (pidfd >= 0) {
        bool ok = holdsLock(p.pid, p.name) && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
        ::close(pidfd);
        return ok;
    }
    if (errno != ENOSYS)
        return false;
#endif
    return holdsLock(p.pid, p.name) && ::kill(p.pid, sig) == 0;
}

struct SignalName {
    std::string_view name;
    int number;
};
constexpr std::array<SignalName, 8> signalNames = {{
    {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"CONT", SIGCONT},
}};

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

int exitStatus(int code) { return code << 8; }

int killall(const std::vector<std::string>& argv, FILE* err)
{
    int sig = SIGTERM;
    size_t i = 1;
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
        for (const SimProcess& p : running)
            if (p.name == argv[i] && signalBoardProcess(p, sig))
                any = true;
        if (!any) {
            fprintf(err, "%s: no process found\n", argv[i].c_str());
            everyName = false;
        }
    }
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
    for (size_t i = 0; i < found.size() && (!single || i == 0); ++i)
        fprintf(out, i == 0 ? "%d" : " %d", found[i]);
    fputc('\n', out);
    return exitStatus(0);
}

std::string_view programName(std::string_view word)
{
    for (std::string_view dir : {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/"})
        if (word.starts_with(dir))
            return word.substr(dir.size());
    return word;
}

// Programs that signal processes or restart the machine.
constexpr std::array<std::string_view, 10> processPrograms = {
    "killall", "pidof", "reboot", "kill", "pkill", "halt", "poweroff", "shutdown", "telinit", "systemctl"};

bool plainChar(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || strchr("_./+:,@%=-", c);
}

// The text behind the board root at the start of each line: the board's own
// paths, as the program would print them on the board.
std::string boardView(const std::string& text)
{
    const std::string& root = simBoardRoot();
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + pos, end - pos);
        bool inRoot = line.starts_with(root) &&
                      (line.size() == root.size() || line[root.size()] == '/' || line[root.size()] == '\n');
        if (inRoot) {
            line.remove_prefix(root.size());
            if (line.empty() || line[0] != '/')
                out += '/';   // the root itself
        }
        out += line;
        pos = end;
    }
    return out;
}

// A command's output as a file the caller reads from its start.
FILE* outputFile(const std::string& text)
{
    FILE* f = tmpfile();
    if (!f)
        return nullptr;
    if (fwrite(text.data(), 1, text.size(), f) != text.size()) {
        fclose(f);
        return nullptr;
    }
    rewind(f);
    return f;
}

} // namespace

int simRegisterProcess(const char* name)
{
    if (!validName(name)) {
        fprintf(stderr, "a board process name is 1 to 32 letters, digits, '_', '-' or '.', not \"%s\"\n", name);
        return -1;
    }
    std::string dir = simHostPath(simProcessesPath);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    // The file is locked under a name that no scan takes for a process, then
    // renamed into place: a scan never meets it unlocked and removes it as
    // the file of an ended process.
    std::string file = processFile(getpid(), name);
    std::string unready = dir + "/.new-" + std::to_string(getpid()) + "-" + name;
    int fd = ::open(unready.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0 || ::rename(unready.c_str(), file.c_str()) != 0) {
        fprintf(stderr, "cannot register %s as a board process: %s\n", file.c_str(), strerror(errno));
        if (fd >= 0) {
            ::unlink(unready.c_str());
            ::close(fd);
        }
        return -1;
    }
    ownNames.push_back(name);   // fd stays open for the life of the process
    return 0;
}

std::vector<SimProcess> simBoardProcesses()
{
    std::vector<SimProcess> found;
    std::string dir = simHostPath(simProcessesPath);
    DIR* d = opendir(dir.c_str());
    if (!d)
        return found;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '-' || pid <= 0 || !validName(end + 1))
            continue;
        std::string name = end + 1;
        if (holdsLock(static_cast<int>(pid), name))
            found.push_back({static_cast<int>(pid), name});
        else if (pid != getpid())
            ::unlink((dir + "/" + e->d_name).c_str());   // its process has ended
    }
    closedir(d);
    std::sort(found.begin(), found.end(), [](const SimProcess& a, const SimProcess& b) { return a.pid < b.pid; });
    return found;
}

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
            simReboot();
        }
    } else
        return false;
    return true;
}

SimShellKind simShellKind(std::string_view line, std::vector<std::string>* argv)
{
    bool plain = true;
    bool namesProcessProgram = false;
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
        std::string word(line.substr(i, j - i));
        std::string_view base = word;
        size_t slash = base.rfind('/');
        if (slash != std::string_view::npos)
            base.remove_prefix(slash + 1);
        if (std::find(processPrograms.begin(), processPrograms.end(), base) != processPrograms.end())
            namesProcessProgram = true;
        words.push_back(word);
        i = j;
    }
    if (!namesProcessProgram)
        return SimShellKind::machine;
    std::string_view first = words.empty() ? std::string_view() : programName(words[0]);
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
        fflush(nullptr);
        return simBoardCommand(argv, out, stderr, status);
    case SimShellKind::refused:
        fprintf(stderr,
                "the simulated board runs killall, pidof and reboot only as a command line of their own, and no "
                "other program that signals processes or restarts the machine: %s\n",
                line);
        *status = exitStatus(127);
        return true;
    }
    return false;
}

void simReboot()
{
    fflush(nullptr);
    std::string self = ownNames.empty() ? "-" : ownNames.front();
    std::string row = "reboot RB_AUTOBOOT pid " + std::to_string(getpid()) + " " + self + "\n";
    int fd = ::open(simHostPath(simRebootsPath).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (::write(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size()))
            perror("boardsim: reboot record");
        ::fsync(fd);
        ::close(fd);
    }
    for (const SimProcess& p : simBoardProcesses())
        signalBoardProcess(p, SIGKILL);
    fprintf(stderr, "board %s restarts (RB_AUTOBOOT), recorded in %s%s\n", simBoardRoot().c_str(),
            simBoardRoot().c_str(), simRebootsPath);
    ::_exit(0);
}

int simRunStandIn(const char* name)
{
    if (simRegisterProcess(name) != 0)
        return 1;
    printf("%s: stand-in on board %s, pid %d\n", name, simBoardRoot().c_str(), static_cast<int>(getpid()));
    fflush(stdout);
    for (;;)
        pause();
}

// ---- the seam ----

int boardStartProgram(const char* program, const BoardArg* args, size_t count, BoardCommand* command)
{
    std::vector<std::string> argv{program};
    for (size_t i = 0; i < count; ++i)
        argv.push_back(args[i].path ? simHostPath(args[i].text) : std::string(args[i].text));
    std::string text;
    int status = 0;
    FILE* captured = tmpfile();
    if (!captured)
        return -1;
    if (simBoardCommand(argv, captured, stderr, &status)) {
        rewind(captured);
        *command = {captured, 0, status};
        return 0;
    }
    fclose(captured);
    std::vector<const char*> cargv;
    for (const std::string& a : argv)
        cargv.push_back(a.c_str());
    cargv.push_back(nullptr);
    BoardCommand running{};
    if (posixStartReading(cargv.data(), false, &running) != 0)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, running.out)) > 0)
        text.append(buf, n);
    status = posixFinishCommand(&running);
    if (status == -1)
        return -1;
    FILE* out = outputFile(boardView(text));
    if (!out)
        return -1;
    *command = {out, 0, status};
    return 0;
}

int boardStartShellRead(const char* line, BoardCommand* command)
{
    FILE* captured = tmpfile();
    if (!captured)
        return -1;
    int status = 0;
    if (simShellOnBoard(line, captured, &status)) {
        rewind(captured);
        *command = {captured, 0, status};
        return 0;
    }
    fclose(captured);
    std::string onBoard;
    if (!simShellCommand(line, &onBoard)) {
        fprintf(stderr, "board root %s cannot be named in a shell command\n", simBoardRoot().c_str());
        return -1;
    }
    const char* argv[] = {onBoard.c_str(), nullptr};
    return posixStartReading(argv, true, command);
}

int boardFinishCommand(BoardCommand* command) { return posixFinishCommand(command); }

int boardReboot() { simReboot(); }
