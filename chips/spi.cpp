/*
 * Runs transfers and settings on the spidev nodes, with a fresh descriptor for each operation.
 * openSpiNode gives every path the same open-or-abort rule, so code after it can rely on a valid
 * descriptor and has to close it. spiTransfer carries all data, and the frame writers reduce to
 * it. The three setters work on a descriptor their caller holds, and the mode printouts share
 * printMode.
 */
#include "chips/spi.h"

#include "board/board.h"
#include "board/board_paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/spi/spidev.h>

const char* spiDevicePath(int devNo)
{
    constexpr std::array<const char*, 3> nodes = {pathSpiDevice0, pathSpiDevice1, pathSpiDevice2};
    // The range test comes before the cast, since a negative number would turn into a huge index.
    return devNo >= 0 && devNo < static_cast<int>(nodes.size()) ? nodes[static_cast<size_t>(devNo)] : nullptr;
}

void spiAbort(const char* message)
{
    // The error first: flushing into a closed pipe can end the process
    // (SIGPIPE) before anything is said.
    perror(message);
    // Progress printed before the failure must not die in a buffer with the process.
    fflush(stdout);
    abort();
}

namespace {

int openSpiNode(const char* path, const char* openFailText)
{
    if (!path) {
        // No system call has failed here, so errno is set by hand to give perror a reason to
        // print.
        errno = ENODEV;
        spiAbort(openFailText);
    }
    int fd = boardOpen(path, O_RDWR);
    if (fd < 0)
        spiAbort(openFailText);
    return fd;
}

}   // namespace

int spiTransfer(const char* path, const char* openFailText, std::span<const uint8_t> tx, std::span<uint8_t> rx)
{
    // The driver fills len bytes of the receive buffer, whatever its size.
    if (!rx.empty() && rx.size() < tx.size()) {
        // The check runs before the open, so errno has to be supplied for the message.
        errno = EINVAL;
        spiAbort("can't send spi message");
    }
    int fd = openSpiNode(path, openFailText);
    spi_ioc_transfer tr{};
    tr.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
    // spidev discards the incoming bytes when the receive address is 0.
    tr.rx_buf = rx.empty() ? 0 : reinterpret_cast<uintptr_t>(rx.data());
    tr.len = static_cast<uint32_t>(tx.size());
    tr.speed_hz = spiTransferSpeedHz;
    tr.bits_per_word = spiTransferBitsPerWord;
    tr.delay_usecs = 0;
    tr.cs_change = 0;
    int moved = boardIoctl(fd, SPI_IOC_MESSAGE(1), &tr);
    if (moved == -1)
        spiAbort("can't send spi message");
    boardClose(fd);
    return moved;
}

void spiFrameWrite(const char* path, const char* openFailText, std::span<const uint8_t> data)
{
    // One byte goes out as one and five are cut to the first two. The receive side is cut to the
    // same length, which spiTransfer's size check requires.
    std::array<uint8_t, 2> frame{};
    std::array<uint8_t, 2> discard{};
    size_t len = std::min(data.size(), frame.size());
    std::copy_n(data.begin(), len, frame.begin());
    spiTransfer(path, openFailText, std::span(frame).first(len), std::span(discard).first(len));
}

void spiWrite(int devNo, std::span<const uint8_t> data)
{
    spiFrameWrite(spiDevicePath(devNo), "can't open device", data);
}

void spiSetMode(int fd, uint8_t mode)
{
    if (boardIoctl(fd, SPI_IOC_WR_MODE, &mode) == -1)
        spiAbort("can't set spi mode");
    // The read-back overwrites the parameter, so the line printed below shows the driver's setting
    // and not the requested one. The other two setters work the same way.
    if (boardIoctl(fd, SPI_IOC_RD_MODE, &mode) == -1)
        spiAbort("can't get spi mode");
    printf("spi mode: %d\n", mode);
}

void spiSetBitsPerWord(int fd, uint8_t bits)
{
    if (boardIoctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) == -1)
        spiAbort("can't set bits per word");
    if (boardIoctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) == -1)
        spiAbort("can't get bits per word");
    printf("bits per word: %d\n", bits);
}

void spiSetMaxSpeed(int fd, uint32_t speedHz)
{
    if (boardIoctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz) == -1)
        spiAbort("can't set max speed hz");
    if (boardIoctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speedHz) == -1)
        spiAbort("can't get max speed hz");
    // The KHz figure is an integer division: 500000 prints as 500, and 1500 would print as 1.
    printf("max speed: %d Hz (%d KHz)\n", static_cast<int>(speedHz), static_cast<int>(speedHz / 1000));
}

void spiConfigurePort(const char* path, uint8_t mode, uint8_t bits, uint32_t speedHz)
{
    // One descriptor serves all three settings. A refusal in any of them aborts, so the close is
    // reached only when all were accepted.
    int fd = openSpiNode(path, "can't open device");
    spiSetMode(fd, mode);
    spiSetBitsPerWord(fd, bits);
    spiSetMaxSpeed(fd, speedHz);
    boardClose(fd);
}

void spiInitPorts()
{
    puts("init spi port!!!!!");
    // The AK5701's node, .2, keeps its own settings.
    spiConfigurePort(pathSpiDevice0, 0, 0, 0);
    spiConfigurePort(pathSpiDevice1, 0, 0, 0);
}

namespace {

// Prints a word for each flag set, in table order: mode 3, which is SPI_CPHA with SPI_CPOL, gives
// "CPHA CPOL ". Mode 0 prints no heading and no words, only the line ends.
void printMode(uint8_t mode)
{
    if (mode != 0)
        printf("\nSPI MODE : ");
    struct Flag {
        uint8_t bit;
        const char* word;
    };
    constexpr std::array<Flag, 6> flags = {{
        {SPI_LOOP, "LOOP "},
        {SPI_CPHA, "CPHA "},
        {SPI_CPOL, "CPOL "},
        {SPI_LSB_FIRST, "LSB_FIRST "},
        {SPI_CS_HIGH, "CS_HIGH "},
        {SPI_3WIRE, "3WIRE "},
    }};
    for (const Flag& f : flags)
        if (mode & f.bit)
            fputs(f.word, stdout);
    // puts adds a newline of its own, so a blank line follows the flags.
    puts("\n");
}

}   // namespace

void spiShowMode(int devNo)
{
    int fd = openSpiNode(spiDevicePath(devNo), "can't open ics307\n");
    uint8_t mode = 0;
    // A refused read leaves the mode at 0: this is a printout only.
    boardIoctl(fd, SPI_IOC_RD_MODE, &mode);
    printMode(mode);
    boardClose(fd);
}

int spiShowModeChecked(int devNo)
{
    int fd = openSpiNode(spiDevicePath(devNo), "can't open ics307\n");
    uint8_t mode = 0;
    // errno is taken at once, before the printout or the close can change it. EIO stands in for an
    // errno of 0, so that a refused read can't be returned as success.
    int rc = boardIoctl(fd, SPI_IOC_RD_MODE, &mode) == -1 ? (errno != 0 ? errno : EIO) : 0;
    if (rc == 0)
        printMode(mode);
    boardClose(fd);
    return rc;
}
