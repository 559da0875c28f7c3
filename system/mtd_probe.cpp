// What the kernel's MTD driver gives the flash code: each partition's
// geometry (MEMGETINFO), and how it answers the lock requests (MEMLOCK,
// MEMUNLOCK, MEMISLOCKED) on its first erase block. Passes when every node
// named has the size and erase size given:
//   mtd_probe /dev/mtd1:1048576:65536 /dev/mtd2:65536:65536
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char* answer(int rc)
{
    static char text[80];
    if (rc >= 0)
        snprintf(text, sizeof text, "done (%d)", rc);
    else
        snprintf(text, sizeof text, "refused: %s", strerror(errno));
    return text;
}

}   // namespace

int main(int argc, char** argv)
{
    int bad = 0;
    for (int i = 1; i < argc; ++i) {
        char node[64];
        unsigned long size = 0, erase = 0;
        if (sscanf(argv[i], "%63[^:]:%lu:%lu", node, &size, &erase) != 3) {
            fprintf(stderr, "mtd_probe: %s is not NODE:SIZE:ERASESIZE\n", argv[i]);
            return 2;
        }
        int fd = open(node, O_RDWR);
        if (fd < 0) {
            printf("%s: cannot open: %s\n", node, strerror(errno));
            ++bad;
            continue;
        }
        mtd_info_user info{};
        if (ioctl(fd, MEMGETINFO, &info) != 0) {
            printf("%s: MEMGETINFO %s\n", node, answer(-1));
            ++bad;
        } else {
            bool ok = info.size == size && info.erasesize == erase;
            printf("%s: MEMGETINFO type %u size %u erasesize %u writesize %u%s\n", node, info.type, info.size,
                   info.erasesize, info.writesize, ok ? "" : " (not the board's geometry)");
            bad += ok ? 0 : 1;
        }
        erase_info_user block = {0, static_cast<uint32_t>(erase)};
        printf("%s: MEMUNLOCK %s\n", node, answer(ioctl(fd, MEMUNLOCK, &block)));
        printf("%s: MEMLOCK %s\n", node, answer(ioctl(fd, MEMLOCK, &block)));
        printf("%s: MEMISLOCKED %s\n", node, answer(ioctl(fd, MEMISLOCKED, &block)));
        close(fd);
    }
    return bad == 0 ? 0 : 1;
}
