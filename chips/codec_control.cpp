#include "chips/codec_control.h"

#include "board/board.h"
#include "board/board_paths.h"

#include <cstdio>
#include <fcntl.h>

namespace {

void sendCodecRecord(unsigned long command, CodecRecord* rec)
{
    int fd = boardOpen(pathCodecControl, O_RDWR);
    if (fd < 0) {
        printf("Error! open %s\r\n", pathCodecControl);
        return;
    }
    // What the command does is the driver's; nothing here depends on its result.
    boardIoctl(fd, command, rec);
    boardClose(fd);
}

} // namespace

void codecWordCommand(uint32_t first, uint32_t second)
{
    CodecRecord rec{};
    rec.word[0] = first;
    rec.word[1] = second;
    rec.word[2] = codecWordCommandThird;
    sendCodecRecord(CODEC_CMD_WORDS, &rec);
}

void codecCommand(unsigned long command)
{
    CodecRecord rec{};
    sendCodecRecord(command, &rec);
}
