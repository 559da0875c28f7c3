#include "audio/audio_device.h"

#include "board/board.h"
#include "board/board_paths.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int fd_audioDev = -1;

int initAudioDevice()
{
    printf("init Audio Device(%s)....\r\n", pathAudioDevice);
    if (boardAccess(pathAudioDevice, F_OK) != 0) {
        // A failed creation shows only in the open that follows.
        // mknod's mode is cut by the umask (0750 under the usual 022): set it whole.
        if (boardMknod(pathAudioDevice, S_IFCHR | 0770, makedev(audioDeviceMajor, audioDeviceMinor)) == 0)
            boardChmod(pathAudioDevice, 0770);
        printf("make device ...%s...\r\n", pathAudioDevice);
    }
    int fd = boardOpen(pathAudioDevice, O_RDWR);
    if (fd < 0) {
        printf("Error! open %s\r\n", pathAudioDevice);
        return -1;
    }
    return fd;
}

int readAudioFrame(AudioFrame* frame) { return boardIoctl(fd_audioDev, AUDIO_REQ_READ_FRAME, frame); }

int writeAudioFrame(AudioFrame* frame) { return boardIoctl(fd_audioDev, AUDIO_REQ_WRITE_FRAME, frame); }

int audioSetup(AudioSetupRequest request)
{
    return boardIoctl(fd_audioDev, static_cast<unsigned long>(request), nullptr);
}
