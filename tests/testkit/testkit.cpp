/*
 * Creates and removes temporary boards and directories, runs code or the boardsim program in child
 * processes, and captures what they print. Both ways to run a child go through forkWithPipes,
 * which connects the pipes, and collect, which reads them until they close or time runs out and
 * then reaps the child. printedBy captures in the test's own process instead, by redirecting its
 * standard streams for the length of one call. The network helpers change the namespace of the
 * calling process, so a probe that must leave it alone does its work in a child.
 */
#include "testkit.h"
#include "board/sim/board_files.h"

#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::string newTempDir()
{
    std::string dir = makeTempDir();
    if (dir.empty())
        throw std::runtime_error("mkdtemp failed");
    return dir;
}

}   // namespace

TempDir::TempDir() : path(newTempDir()) {}
TempDir::~TempDir() { removeTree(path); }

TempBoard::TempBoard(const SimBoardSpec& kind) : root(makeTempBoard(kind))
{
    if (root.empty())
        throw std::runtime_error("cannot create a temporary board");
}

TempBoard::~TempBoard() { removeTree(root); }

TempBoard decoderBoard() { return TempBoard({true, boardIdDecoder}); }
TempBoard encoderBoard() { return TempBoard({false, boardId2D54}); }

void resetFpgaWindow()
{
    for (size_t i = 0; i < fpgaBanks.size(); ++i) {
        if (fpgaWindow.bank[i])
            munmap(const_cast<uint8_t*>(fpgaWindow.bank[i]), fpgaBanks[i].length);
        // Cleared so that a second call does not unmap the same range again.
        fpgaWindow.bank[i] = nullptr;
    }
}

bool bringLoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first, so that IFF_UP is added to them and does not replace them.
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

bool enterPrivateNetwork()
{
    static int state = 0;   // 0: not tried, 1: in, -1: refused
    // The outcome is kept, success or not: a second unshare would move the process into yet
    // another empty network, away from sockets and addresses set up in the first.
    if (state == 0)
        state = unshare(CLONE_NEWNET) == 0 && bringLoopbackUp() ? 1 : -1;
    return state == 1;
}

bool multicastInterfaceSettable()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    // Only ENOPROTOOPT counts as unsupported; a different error means that the option exists, and
    // gives true.
    bool ok = s >= 0 && (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0 || errno != ENOPROTOOPT);
    if (s >= 0)
        close(s);
    return ok;
}

bool canUnshareNetwork()
{
    // Tried in a child, because a successful unshare would take the test's own process out of its
    // network.
    pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Reads both outputs side by side, since a child blocked on one full pipe could otherwise never
// finish the other. There are two time limits: the overall deadline, and stopAt once the awaited
// text has been seen. This function closes both descriptors and reaps the child.
ChildRun collect(pid_t pid, int outFd, int errFd, const ChildOptions& options)
{
    ChildRun run;
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    bool stopping = false;
    auto stopAt = deadline;
    std::array<pollfd, 2> fds = {{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    int open = 2;
    while (open > 0) {
        auto now = clock::now();
        if (now >= (stopping ? stopAt : deadline))
            break;
        // The conversion cuts off fractions: with 0.4 ms left it gives 0, and poll would return at
        // once again and again. The added 1 makes it sleep past the limit instead.
        int waitMs =
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>((stopping ? stopAt : deadline) - now).count()) +
            1;
        if (poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other output can still be waited for
                // alone.
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
        }
        // Searched in all the text so far and not just in the last read, so a text split over two
        // reads is found too.
        if (!stopping && !options.stopAfter.empty() &&
            (run.out.find(options.stopAfter) != std::string::npos ||
             run.err.find(options.stopAfter) != std::string::npos)) {
            stopping = true;
            stopAt = clock::now() + std::chrono::milliseconds(1000);
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    // Both outputs closed: the child is ending; give it until the deadline.
    int status = 0;
    // When the loop ended on a time limit, open is above 0 and this single look decides: a child
    // that is still running is killed below.
    pid_t done = waitpid(pid, &status, WNOHANG);
    while (done == 0 && open == 0 && clock::now() < deadline) {
        usleep(1000);
        done = waitpid(pid, &status, WNOHANG);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        // A killed child keeps status -1 and signal 0, which tells it from one that ended on a
        // signal of its own.
        run.exited = false;
    } else {
        run.exited = WIFEXITED(status);
        if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
    }
    if (run.exited)
        run.status = WEXITSTATUS(status);
    return run;
}

template <typename Body>
ChildRun forkWithPipes(Body body, const ChildOptions& options)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    // Otherwise the child would inherit unwritten text and its own flush would put it into the
    // captured output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        // Standard output into a pipe is fully buffered by default; by lines, a text given as
        // stopAfter is seen as soon as its line is complete.
        setvbuf(stdout, nullptr, _IOLBF, 0);
        if (options.ownNetwork && (unshare(CLONE_NEWNET) != 0 || !bringLoopbackUp())) {
            perror("unshare");
            _exit(127);
        }
        body();
        // Reached only when body returns, as it does when execv fails; 127 is also the shell's
        // status for a command it cannot find.
        _exit(127);
    }
    // The parent must give up its write ends, or the read ends would never report end of file
    // after the child is gone.
    close(out[1]);
    close(err[1]);
    return collect(pid, out[0], err[0], options);
}

}   // namespace

ChildRun runChild(const std::function<int()>& fn, const ChildOptions& options)
{
    return forkWithPipes(
        [&] {
            int status = fn();
            // _exit does not write out stdio buffers, so what fn printed would be lost without
            // this.
            fflush(nullptr);
            _exit(status);
        },
        options);
}

ChildRun runBoardsim(const std::vector<std::string>& args, const ChildOptions& options)
{
    std::vector<std::string> all;
    if (std::strlen(TB_EMULATOR) > 0)
        all.push_back(TB_EMULATOR);
    all.push_back(TB_BOARDSIM);
    all.insert(all.end(), args.begin(), args.end());
    return forkWithPipes(
        [&] {
            // The pointers refer to the strings in all, which the child has as its own copy and
            // which last until execv replaces the process.
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            perror("execv");
        },
        options);
}

namespace {

// Sends a standard stream to a new temporary file until it is given back.
struct Redirect {
    explicit Redirect(int stream) : stream(stream)
    {
        file = tmpfile();
        saved = dup(stream);
        if (!file || saved < 0 || dup2(fileno(file), stream) < 0)
            throw std::runtime_error("cannot redirect a standard stream");
    }
    std::string giveBack()
    {
        // Puts the original stream back before the file is read. The file needs the rewind because
        // the redirected descriptor shares its position, which stands behind the last byte
        // written.
        dup2(saved, stream);
        close(saved);
        rewind(file);
        std::string text = simReadStream(file);
        fclose(file);
        return text;
    }
    int stream;
    int saved = -1;
    FILE* file = nullptr;
};

}   // namespace

Printed printedBy(const std::function<void()>& fn)
{
    // Text printed earlier must leave the buffers before the redirection, or it would count as
    // fn's output. The flush after fn does the same at the other end, before the streams are given
    // back.
    fflush(stdout);
    fflush(stderr);
    Redirect out(STDOUT_FILENO), err(STDERR_FILENO);
    fn();
    fflush(stdout);
    fflush(stderr);
    Printed printed;
    printed.err = err.giveBack();
    printed.out = out.giveBack();
    return printed;
}

OutputPipe::OutputPipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    readEnd = fds[0];
    writeEnd = fds[1];
    // One page: the kernel's smallest pipe. Without the call (refused
    // somewhere) the pipe is larger and only takes longer to fill.
    fcntl(writeEnd, F_SETPIPE_SZ, 4096);
}

OutputPipe::~OutputPipe()
{
    closeReadEnd();
    closeWriteEnd();
}

void OutputPipe::closeReadEnd()
{
    // The check and the -1 behind it let a test close an end early and the destructor run later
    // without closing a number that may by then belong to another file.
    if (readEnd >= 0)
        close(readEnd);
    readEnd = -1;
}

void OutputPipe::closeWriteEnd()
{
    if (writeEnd >= 0)
        close(writeEnd);
    writeEnd = -1;
}

size_t fillPipe(const OutputPipe& pipe)
{
    // A new open file description: O_NONBLOCK on it leaves the writer's alone.
    int fd = open(("/proc/self/fd/" + std::to_string(pipe.readEnd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t filled = 0;
    std::string page(4096, '\n');
    // Whole pages first, then byte by byte into what the last page has left.
    for (size_t chunk : {page.size(), size_t{1}}) {
        ssize_t n;
        // A write of up to one page to a non-blocking pipe goes in whole or fails. With 100 bytes
        // in a pipe of 4096 the page is refused, and 3996 single bytes then fill it.
        while ((n = write(fd, page.data(), chunk)) > 0)
            filled += static_cast<size_t>(n);
    }
    close(fd);
    return filled;
}

std::string readPipeUntil(const OutputPipe& pipe, const std::string& text, double seconds)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(seconds);
    std::string got;
    while (pipe.readEnd >= 0 && got.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{pipe.readEnd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // anew.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(pipe.readEnd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string readFile(const std::string& path) { return simReadFile(path); }

void writeFile(const std::string& path, const std::string& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A line end closes a line and does not open another: "a\r\n\nb\n" gives "a", "" and "b". An empty
// text gives no lines, and a last line without a line end still counts.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos)
            j = text.size();
        std::string l = text.substr(i, j - i);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
        i = j + 1;
    }
    return out;
}
