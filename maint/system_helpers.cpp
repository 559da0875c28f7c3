#include "maint/system_helpers.h"

#include "board/board.h"
#include "board/board_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <net/if.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The command lines the board has always composed, and the output lines it
// reads: an argument that would not fit is refused, never cut (a cut name
// or path is another name or path).
constexpr size_t pidofLineSize = 128;
constexpr size_t lsLineSize = 128;
constexpr size_t grepLineSize = 256;
constexpr size_t runCommandSize = 128;

constexpr size_t copyBufferSize = 10485760;

bool fits(size_t size, std::initializer_list<const char*> words)
{
    size_t length = 0;
    for (const char* w : words)
        length += strlen(w);
    return length + 1 <= size;
}

// The first line of a program's output, at most size - 1 characters; false
// when the program cannot be started or prints nothing.
bool firstLine(const char* program, const BoardArg* args, size_t count, char* line, size_t size)
{
    BoardCommand command;
    if (boardStartProgram(program, args, count, &command) != 0)
        return false;
    bool got = fgets(line, static_cast<int>(size), command.out) != nullptr;
    boardFinishCommand(&command);
    return got;
}

}   // namespace

int getMacAddr(uint8_t mac[6])
{
    ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "eth0", IFNAMSIZ - 1);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ioctl(s, SIOCGIFHWADDR, &request);
    int result = close(s);
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return result;
}

unsigned sleepSeconds(unsigned seconds) { return sleep(seconds); }

int pidOf(const char* name)
{
    // A leading '-' would make the name an option of pidof.
    if (!name || name[0] == '-' || !fits(pidofLineSize, {"pidof ", name}))
        return 0;
    const BoardArg args[] = {{name, false}};
    char line[pidofLineSize];
    if (!firstLine("pidof", args, 1, line, sizeof line))
        return 0;
    // pidof prints decimal process ids.
    char* end = nullptr;
    long pid = strtol(line, &end, 10);
    return end == line || pid < 0 ? 0 : static_cast<int>(pid);
}

int copyFile(const char* source, const char* destination)
{
    int in = boardOpen(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return copySourceUnopened;
    // A destination that is the source itself (by name or through a link)
    // would be emptied by its truncation before anything was read.
    struct stat from, to;
    if (boardStat(source, &from) == 0 && boardStat(destination, &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        boardClose(in);
        return copySourceUnopened;
    }
    int out = boardOpen(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        boardClose(in);
        return copyDestinationUnopened;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[copyBufferSize]);
    if (!buffer) {
        boardClose(in);
        boardClose(out);
        return copyNoBuffer;
    }
    int result = copyDone;
    for (;;) {
        ssize_t got = boardRead(in, buffer.get(), copyBufferSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A read error is no end of file: the copy would pass for whole.
            result = copyReadFailed;
            break;
        }
        if (got == 0)
            break;
        // A short write goes on with the rest; one that writes nothing fails.
        if (!boardWriteFull(out, buffer.get(), static_cast<size_t>(got))) {
            result = copyWriteFailed;
            break;
        }
    }
    boardClose(in);
    // A destination whose last blocks failed at close is no copy either.
    if (boardClose(out) != 0 && result == copyDone)
        result = copyWriteFailed;
    if (result != copyDone)
        boardUnlink(destination);
    return result;
}

int fileStampDiffers(uint32_t value, const char* path)
{
    char digits[9];
    snprintf(digits, sizeof digits, "%08X", value);
    FILE* f = boardFopen(path, "r");
    if (!f)
        return 1;
    char line[32];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    return got && strncmp(line, digits, 8) == 0 ? 0 : 1;
}

int pathListed(const char* path)
{
    if (!path || !fits(lsLineSize, {"ls ", path}))
        return 0;
    // "--": a path beginning with '-' is a path, not an option.
    const BoardArg args[] = {{"--", false}, {path, true}};
    char line[lsLineSize];
    if (!firstLine("ls", args, 2, line, sizeof line))
        return 0;
    return strncmp(line, path, strlen(path)) == 0 ? 1 : 0;
}

int grepFile(const char* text, const char* path)
{
    if (!text || !path || !fits(grepLineSize, {"grep ", text, " ", path}))
        return 0;
    const BoardArg args[] = {{"--", false}, {text, false}, {path, true}};
    char line[grepLineSize];
    if (!firstLine("grep", args, 3, line, sizeof line))
        return 0;
    return strstr(line, text) ? 1 : 0;
}

int waitSeconds(int seconds)
{
    timeval start;
    gettimeofday(&start, nullptr);
    for (;;) {
        timeval now;
        gettimeofday(&now, nullptr);
        long elapsed = static_cast<long>(now.tv_sec - start.tv_sec) - (now.tv_usec < start.tv_usec ? 1 : 0);
        usleep(1000);
        if (elapsed >= seconds)
            return 0;
    }
}

int runShell(const char* commandLine) { return boardRunShell(commandLine); }

int rebootDevice()
{
    runShell("killall ravid");
    runShell("killall sonod");
    sleepSeconds(1);
    return boardReboot();
}

int runCommand(const char* commandLine)
{
    if (!commandLine || !fits(runCommandSize, {commandLine}))
        return 0;
    BoardCommand command;
    if (boardStartShellRead(commandLine, &command) != 0)
        return 0;
    boardFinishCommand(&command);
    return 1;
}

void dumpHexTagged(const uint8_t* bytes, size_t count)
{
    puts(">>");
    for (size_t i = 0; i < count; ++i) {
        if (i % 16 == 0)
            putchar('\n');
        printf("%02X ", bytes[i]);
    }
    putchar('\n');
}

void dumpHex(const uint8_t* bytes, size_t count)
{
    putchar('\n');
    for (size_t i = 0; i < count; ++i) {
        printf("%02X ", bytes[i]);
        if (i % 16 == 15)
            putchar('\n');
    }
    putchar('\n');
}
