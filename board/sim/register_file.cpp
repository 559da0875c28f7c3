/*
 * Serves chip registers from files under the current board root, opening the file anew for each
 * call, so no contents are cached between calls.
 */
#include "board/sim/register_file.h"

#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

void simRegisterFileRead(const char* boardPath, size_t offset, std::span<uint8_t> out)
{
    // Zeroing first covers a missing file and a short read: two bytes at offset 8 of a 9-byte file
    // give its last byte, then 0.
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
    // Without O_TRUNC, the registers outside the written range keep their values.
    int fd = ::open(simHostPath(boardPath).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return false;
    bool ok =
        ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
    // close comes first in the test, so the descriptor is released even after a short write.
    return ::close(fd) == 0 && ok;
}

bool simRegisterFileReplace(const char* boardPath, std::span<const uint8_t> bytes)
{
    return simWriteFile(simHostPath(boardPath),
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string simRegisterFileContents(const char* boardPath) { return simReadFile(simHostPath(boardPath)); }
