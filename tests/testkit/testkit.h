// Test support: temporary simulated boards and child processes whose
// output and exit status the tests read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "boardsim/boards/board_create.h"
#include "boardsim/boards/temp_board.h"

// A new temporary directory, removed with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

// A new simulated board in a temporary directory, attached for the test's
// process; removed with everything in it at the end of the test.
struct TempBoard {
    explicit TempBoard(const SimBoardSpec& kind);
    ~TempBoard();
    TempBoard(const TempBoard&) = delete;
    TempBoard& operator=(const TempBoard&) = delete;

    std::string root;
    std::string path(const std::string& boardPath) const { return root + boardPath; }
};
TempBoard decoderBoard();
TempBoard encoderBoard();

struct ChildRun {
    std::string out;       // standard output
    std::string err;       // standard error
    bool exited = false;   // ended by itself (not killed by the test)
    int status = -1;       // exit status when it exited
    int signal = 0;        // the signal that ended it, when it ended by itself on one (abort: SIGABRT)
};

struct ChildOptions {
    std::string stopAfter;   // kill the child once its output holds this text (after a second of grace)
    double timeoutSeconds = 20;
    bool ownNetwork = false;   // run in a network namespace of its own (no eth0); needs root
};

// Runs fn in a forked child; its return value is the child's exit status.
ChildRun runChild(const std::function<int()>& fn, const ChildOptions& options = {});

// What a call printed: it runs in this process (what it sets up stays), its
// standard output and error sent to temporary files meanwhile.
struct Printed {
    std::string out;
    std::string err;
};
Printed printedBy(const std::function<void()>& fn);

// Runs the boardsim program (under the emulator when cross-built).
ChildRun runBoardsim(const std::vector<std::string>& args, const ChildOptions& options = {});

// Unmaps this process's FPGA window, so that the next mapFpgaBanks starts afresh.
void resetFpgaWindow();

// True when this process may make network namespaces.
bool canUnshareNetwork();

// Moves this process into a network namespace of its own with lo up, so that
// tests may bind the talkback's fixed ports without meeting each other.
// Done once per process; false when it is not allowed.
bool enterPrivateNetwork();
// False where a socket's multicast interface cannot be set at all: qemu-user
// 7.2 refuses IP_MULTICAST_IF, so multicast sending cannot run under it.
bool multicastInterfaceSettable();
bool bringLoopbackUp();

// A pipe for a child's output whose reading the test controls, one page
// (4096 bytes) large so that it fills at once. Its ends close with it.
struct OutputPipe {
    OutputPipe();
    ~OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;
    void closeReadEnd();
    void closeWriteEnd();
    int readEnd = -1;
    int writeEnd = -1;
};
// Fills the room the pipe has left with line ends, through a descriptor of
// its own (a writer's end stays blocking, so that its next write waits);
// returns how many were written, 0 when it could not.
size_t fillPipe(const OutputPipe& pipe);
// Reads from the pipe until what was read holds `text`, the writers are
// gone or `seconds` have passed; returns all that was read.
std::string readPipeUntil(const OutputPipe& pipe, const std::string& text, double seconds);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);
