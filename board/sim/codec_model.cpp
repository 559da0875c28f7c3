// The codec control device /dev/codec: every command is taken, with its
// record's three words; the leading 36 bytes are neither read nor written.
#include "board/sim/bus_trace.h"
#include "board/sim/chip_models.h"
#include "board/sim/device_models.h"
#include "board/codec_device.h"

#include <cerrno>

int codecModelIoctl(int fd, unsigned long request, void* arg)
{
    std::string_view node = simOpenNodePath(fd);
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    const auto* rec = static_cast<const CodecRecord*>(arg);
    std::string text = "command " + std::to_string(request) + " words " + std::to_string(rec->word[0]) + " " +
                       std::to_string(rec->word[1]) + " " + std::to_string(rec->word[2]);
    if (simRequestRefused(node, "command", text))
        return -1;
    simTrace(node, text);
    return 0;
}
