// The three spidev nodes of SPI bus 28672, as the Linux spidev driver keeps
// them: a transfer of len bytes moves len bytes each way, at its own clock
// and word size or else the node's (the trace shows the transfer's own);
// mode, word size and maximum clock read back what was set, and stay set for
// later opens. A word size of 0 means 8.
#include "board/board_paths.h"
#include "board/spidev_limits.h"
#include "board/sim/board_files.h"
#include "board/sim/bus_trace.h"
#include "board/sim/chip_models.h"
#include "board/sim/sim_board.h"
#include "board/sim/device_models.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Settings of one node; these defaults hold until a row for the node is stored.
struct SpiPort {
    uint8_t mode = simSpiDefaultMode;
    uint8_t bits = simSpiDefaultBits;
    uint32_t speedHz = simSpiDefaultSpeedHz;
};

// Together these flags are 0x3F, so a mode of 0x40 is refused while 0x03 is accepted.
constexpr uint8_t modeBits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST | SPI_3WIRE | SPI_LOOP;
constexpr uint8_t largestWord = 32;

// Finds a node's settings in the ports file that storePort appends to. With no file, or no row for
// the node, the defaults come back.
SpiPort loadPort(std::string_view node)
{
    SpiPort port;
    FILE* f = fopen(simHostPath(simSpiPortsPath).c_str(), "r");
    if (!f)
        return port;
    char path[256];
    unsigned mode, bits;
    unsigned long speed;
    // The scan goes on to the end of the file, since the last matching row is the newest. %255s
    // leaves room in path for the terminator, and a row without four fields ends the scan.
    while (fscanf(f, "%255s %u %u %lu", path, &mode, &bits, &speed) == 4)
        if (node == path)
            port = {static_cast<uint8_t>(mode), static_cast<uint8_t>(bits), static_cast<uint32_t>(speed)};
    fclose(f);
    return port;
}

// Appends a full row and leaves the older ones in place, so a caller that changes one field must
// start from loadPort's result or the other two are lost.
void storePort(std::string_view node, const SpiPort& port)
{
    std::string row(node);
    row += " " + std::to_string(port.mode) + " " + std::to_string(port.bits) + " " + std::to_string(port.speedHz);
    simAppendLine(simHostPath(simSpiPortsPath), row);
}

// Out and in have the same length, as both lines move together. Any node other than the first two
// goes to the AK5701 model.
void clockChip(std::string_view node, std::span<const uint8_t> out, std::span<uint8_t> in)
{
    if (node == pathSpiDevice0)
        simGv760xClock(out, in);
    else if (node == pathSpiDevice1)
        simIcs307Clock(out, in);
    else
        simAk5701Clock(out, in);
}

int fail(int err)
{
    errno = err;
    return -1;
}

// Runs one transfer: check it, gather the output, clock the chip, hand back the input. Returns the
// byte count, or -1.
int transfer(std::string_view node, const spi_ioc_transfer* tr)
{
    const SpiPort port = loadPort(node);
    uint32_t bits = tr->bits_per_word ? tr->bits_per_word : port.bits;
    // Words of 9 to 16 bits take two bytes and longer ones four. A 12-bit word with len 3
    // therefore fails with EINVAL, as 3 % 2 is 1, while len 4 carries two words.
    uint32_t wordBytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    // Tested before the buffers are allocated, so len never sizes them beyond the driver's limit.
    // An oversized transfer gives EMSGSIZE even if its word size is bad too.
    if (tr->len > spidevBufferBytes)
        return fail(EMSGSIZE);
    if (bits > largestWord || tr->len % wordBytes != 0)
        return fail(EINVAL);

    // Without a tx_buf the zeros stay, and the chip is clocked with them: a read-only transfer
    // still needs len bytes going out.
    std::vector<uint8_t> out(tr->len, 0);
    if (tr->tx_buf)
        memcpy(out.data(), reinterpret_cast<const void*>(static_cast<uintptr_t>(tr->tx_buf)), tr->len);
    // The record's own fields, not the node's: a transfer that left its
    // clock or word size to the node shows as 0Hz or 0bit.
    std::string text = "message " + std::to_string(tr->speed_hz) + "Hz " + std::to_string(tr->bits_per_word) +
                       "bit delay " + std::to_string(tr->delay_usecs) + "us cs-change " +
                       std::to_string(tr->cs_change) + " out " + simHexBytes(out);
    // Comes before clockChip, so a refused message never reaches the chip model.
    if (simRequestRefused(node, "message", text))
        return -1;

    std::vector<uint8_t> in(tr->len, 0);
    // Runs in loopback too: the chip model still receives the bytes, and only its answer is
    // replaced.
    clockChip(node, out, in);
    // In loopback the controller hears its own output.
    if (port.mode & SPI_LOOP)
        in = out;
    // With no rx_buf the input is dropped and the trace shows "-" for it.
    if (tr->rx_buf)
        memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(tr->rx_buf)), in.data(), tr->len);
    simTrace(node, text + " in " + (tr->rx_buf ? simHexBytes(in) : std::string("-")));
    return static_cast<int>(tr->len);
}

std::string hex8(uint8_t v)
{
    char s[8];
    snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

}   // namespace

// Answers each request from the node's row, loaded afresh on every call, so a setting written
// through one descriptor is seen through another. A write request changes one field and stores the
// whole row; refused values return before storePort and leave the settings alone.
int spidevModelIoctl(int fd, unsigned long request, void* arg)
{
    std::string_view node = simOpenNodePath(fd);
    if (!arg)
        return fail(EFAULT);
    SpiPort port = loadPort(node);
    switch (request) {
    // The request number encodes the size of the transfer array, so a message of two or more
    // transfers does not match and ends in the default case with ENOTTY.
    case SPI_IOC_MESSAGE(1):
        return transfer(node, static_cast<const spi_ioc_transfer*>(arg));
    case SPI_IOC_WR_MODE: {
        uint8_t mode = *static_cast<const uint8_t*>(arg);
        if (simRequestRefused(node, "wr-mode", "wr-mode " + hex8(mode)))
            return -1;
        if (mode & ~modeBits) {
            simTrace(node, "wr-mode " + hex8(mode) + " refused: " + strerror(EINVAL));
            return fail(EINVAL);
        }
        port.mode = mode;
        storePort(node, port);
        simTrace(node, "wr-mode " + hex8(mode));
        return 0;
    }
    case SPI_IOC_RD_MODE:
        if (simRequestRefused(node, "rd-mode", "rd-mode"))
            return -1;
        *static_cast<uint8_t*>(arg) = port.mode;
        simTrace(node, "rd-mode " + hex8(port.mode));
        return 0;
    case SPI_IOC_WR_BITS_PER_WORD: {
        uint8_t bits = *static_cast<const uint8_t*>(arg);
        std::string text = "wr-bits " + std::to_string(bits);
        if (simRequestRefused(node, "wr-bits", text))
            return -1;
        if (bits > largestWord) {
            simTrace(node, text + " refused: " + strerror(EINVAL));
            return fail(EINVAL);
        }
        // Zero is stored as 8, so a later rd-bits reports 8, though the trace of this write shows
        // 0.
        port.bits = bits ? bits : 8;
        storePort(node, port);
        simTrace(node, text);
        return 0;
    }
    case SPI_IOC_RD_BITS_PER_WORD:
        if (simRequestRefused(node, "rd-bits", "rd-bits"))
            return -1;
        *static_cast<uint8_t*>(arg) = port.bits;
        simTrace(node, "rd-bits " + std::to_string(port.bits));
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: {
        uint32_t speed;
        // Copied as bytes, so arg need not be aligned for a uint32_t.
        memcpy(&speed, arg, sizeof speed);
        std::string text = "wr-speed " + std::to_string(speed) + "Hz";
        if (simRequestRefused(node, "wr-speed", text))
            return -1;
        port.speedHz = speed;
        storePort(node, port);
        simTrace(node, text);
        return 0;
    }
    case SPI_IOC_RD_MAX_SPEED_HZ:
        if (simRequestRefused(node, "rd-speed", "rd-speed"))
            return -1;
        memcpy(arg, &port.speedHz, sizeof port.speedHz);
        simTrace(node, "rd-speed " + std::to_string(port.speedHz) + "Hz");
        return 0;
    default:
        simTrace(node, "request " + std::to_string(request) + " refused: " + strerror(ENOTTY));
        return fail(ENOTTY);
    }
}
