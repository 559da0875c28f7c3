/*
 * Sends one command with a three-word record to the codec device. Both public calls start from a
 * zeroed record and hand it to sendCodecRecord, which opens the node, issues the request and
 * closes it again, so no descriptor outlives a call.
 */
#include "chips/codec_control.h"

#include "board/board.h"
#include "board/board_paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace {

int sendCodecRecord(unsigned long command, CodecRecord* rec)
{
    int fd = boardOpen(pathCodecControl, O_RDWR);
    if (fd < 0) {
        int saved = errno;
        printf("Error! open %s\r\n", pathCodecControl);
        errno = saved;
        return -1;
    }
    // What the command does is the driver's; whether it took it is told.
    int rc = boardIoctl(fd, command, rec) < 0 ? -1 : 0;
    // Closing can change errno, and the caller needs the request's own.
    int saved = errno;
    boardClose(fd);
    errno = saved;
    return rc;
}

}   // namespace

int codecWordCommand(uint32_t first, uint32_t second)
{
    CodecRecord rec{};
    rec.word[0] = first;
    rec.word[1] = second;
    rec.word[2] = codecWordCommandThird;
    return sendCodecRecord(CODEC_CMD_WORDS, &rec);
}

int codecCommand(unsigned long command)
{
    CodecRecord rec{};
    return sendCodecRecord(command, &rec);
}
