// The seam's program runs on the simulated board: killall, pidof and reboot
// run on the board; other programs run on the machine with their path
// arguments moved into the board root and the root taken off their output.
#include "board/board.h"
#include "board/posix_command.h"
#include "board/sim/board_commands.h"
#include "board/sim/board_files.h"
#include "board/sim/board_processes.h"
#include "board/sim/sim_board.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A path argument as the program was given it on the board, and as it ran.
struct MovedPath {
    std::string_view onBoard;
    std::string host;
};

// True when `line` begins with `prefix` followed by the end of a path.
bool beginsWithPath(std::string_view line, std::string_view prefix)
{
    return line.starts_with(prefix) &&
           (line.size() == prefix.size() || line[prefix.size()] == '/' || line[prefix.size()] == '\n');
}

// The output as the program would print it on the board: a line that begins
// with a moved path argument begins with that argument as it was given (ls
// prints "/tmp/../etc/x" for "/tmp/../etc/x", not the path it resolves to),
// and any other line loses the board root from its start.
std::string boardView(const std::string& text, const std::vector<MovedPath>& moved)
{
    const std::string& root = simBoardRoot();
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + pos, end - pos);
        const MovedPath* given = nullptr;
        for (const MovedPath& m : moved)
            if (beginsWithPath(line, m.host) && (!given || m.host.size() > given->host.size()))
                given = &m;
        if (given) {
            out += given->onBoard;
            line.remove_prefix(given->host.size());
        } else if (beginsWithPath(line, root)) {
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

}   // namespace

int boardStartProgram(const char* program, const BoardArg* args, size_t count, BoardCommand* command)
{
    std::vector<std::string> argv{program};
    std::vector<MovedPath> moved;
    for (size_t i = 0; i < count; ++i) {
        argv.push_back(args[i].path ? simHostPath(args[i].text) : std::string(args[i].text));
        if (args[i].path)
            moved.push_back({args[i].text, argv.back()});
    }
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
    text = simReadStream(running.out);
    status = posixFinishCommand(&running);
    if (status == -1)
        return -1;
    FILE* out = outputFile(boardView(text, moved));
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
