/*
 * Reads and writes host files through stdio and plain descriptors, keeping no state of its own.
 * Paths are used as given, so a caller maps board paths first, as simReboot does with simHostPath.
 * The one shared state is the optional SimLineCap, whose atomic count lets several threads append
 * under one bound.
 */
#include "board/sim/board_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool simReadLines(const std::string& hostPath, std::vector<std::string>* lines)
{
    FILE* f = fopen(hostPath.c_str(), "r");
    if (!f)
        return false;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        size_t n = strcspn(buf, "\r\n");
        lines->emplace_back(buf, n);
    }
    fclose(f);
    return true;
}

std::string simReadStream(FILE* f)
{
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    return data;
}

std::string simReadFile(const std::string& hostPath)
{
    FILE* f = fopen(hostPath.c_str(), "rb");
    if (!f)
        return std::string();
    std::string data = simReadStream(f);
    fclose(f);
    return data;
}

bool simWriteFile(const std::string& hostPath, std::string_view bytes)
{
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close may change errno; the caller gets the one the write left.
    int saved = errno;
    if (::close(fd) != 0)
        return false;
    errno = saved;
    return ok;
}

int simAppendLine(const std::string& hostPath, std::string_view line, const SimAppendOptions& options)
{
    // fetch_add returns the count before this call: a limit of 3 lets counts 0, 1 and 2 through
    // and drops the rest.
    if (options.cap && options.cap->appended.fetch_add(1) >= options.cap->limit)
        return 0;
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::string l(line);
    l += '\n';
    bool written = ::write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    if (options.sync)
        ::fsync(fd);
    ::close(fd);
    return written ? 0 : -1;
}
