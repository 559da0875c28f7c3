#include "board/sim/register_file.h"

#include "board/sim/sim_board.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

void simRegisterFileRead(const char* boardPath, size_t offset, std::span<uint8_t> out)
{
    std::fill(out.begin(), out.end(), 0);
    int fd = ::open(simHostPath(boardPath).c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ssize_t ignored = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    (void)ignored;
    ::close(fd);
}

bool simRegisterFileWrite(const char* boardPath, size_t offset, std::span<const uint8_t> bytes)
{
    int fd = ::open(simHostPath(boardPath).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return false;
    bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
              static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

bool simRegisterFileReplace(const char* boardPath, std::span<const uint8_t> bytes)
{
    int fd = ::open(simHostPath(boardPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

std::string simRegisterFileContents(const char* boardPath)
{
    std::string data;
    int fd = ::open(simHostPath(boardPath).c_str(), O_RDONLY);
    if (fd < 0)
        return data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        data.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return data;
}
