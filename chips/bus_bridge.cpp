/*
 * Carries register reads and writes for an I2C and an SPI bridge device, each transfer one ioctl
 * on a BusRecord. Both buses share the helpers and differ in path and global descriptor. Results
 * are 1 for success and 0 for failure. i2cWriteBytes and i2cReadBytes open and close the bridge
 * around one transfer, so a descriptor opened earlier with i2cSwOpen is closed after them.
 */
#include "chips/bus_bridge.h"

#include "board/board.h"
#include "board/board_paths.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>

int fd_i2cSw = -1;
int fd_spiSw = -1;

namespace {

void closeBridge(int* slot);

int openBridge(int* slot, const char* path, const char* label)
{
    // A second open without a close would lose the first descriptor for good.
    closeBridge(slot);
    *slot = boardOpen(path, O_RDWR);
    if (*slot < 0) {
        perror(label);
        return 0;
    }
    return 1;
}

void closeBridge(int* slot)
{
    if (*slot >= 0)
        boardClose(*slot);
    *slot = -1;
}

int bridgeTransfer(int fd, unsigned long command, uint8_t chip, uint8_t reg, std::span<uint8_t> buf)
{
    // A longer buffer would run past the record's data; it is refused whole, not cut.
    if (buf.size() > busRecordDataBytes)
        return 0;
    BusRecord rec{};
    rec.chip = chip;
    rec.reg = reg;
    rec.length = static_cast<uint8_t>(buf.size());
    rec.reserved = 0;
    if (command == BUS_CMD_WRITE)
        std::copy(buf.begin(), buf.end(), rec.data);
    if (boardIoctl(fd, command, &rec) < 0)
        return 0;
    // Done for writes too, so a writer's buffer also ends up holding what the record contains
    // after the ioctl.
    std::copy_n(rec.data, buf.size(), buf.begin());
    return 1;
}

}   // namespace

int i2cSwOpen() { return openBridge(&fd_i2cSw, pathI2cBridge, "/dev/i2c-sw"); }
void i2cSwClose() { closeBridge(&fd_i2cSw); }

int i2cSwWrite(uint8_t chip, uint8_t reg, std::span<uint8_t> buf)
{
    return bridgeTransfer(fd_i2cSw, BUS_CMD_WRITE, chip, reg, buf);
}

int i2cSwRead(uint8_t chip, uint8_t reg, std::span<uint8_t> buf)
{
    return bridgeTransfer(fd_i2cSw, BUS_CMD_READ, chip, reg, buf);
}

int i2cWriteBytes(uint8_t chip, uint8_t reg, std::span<uint8_t> buf)
{
    if (!i2cSwOpen())
        return 0;
    int done = i2cSwWrite(chip, reg, buf);
    i2cSwClose();
    return done;
}

void i2cReadBytes(uint8_t chip, uint8_t reg, std::span<uint8_t> buf)
{
    if (!i2cSwOpen())
        return;
    // When the open or the transfer fails, buf keeps what the caller had in it, and no result
    // tells.
    i2cSwRead(chip, reg, buf);
    i2cSwClose();
}

// The driver's label keeps the name it has in the board's logs.
int spiSwOpen() { return openBridge(&fd_spiSw, pathSpiBridge, "/dev/spi_sw"); }
void spiSwClose() { closeBridge(&fd_spiSw); }

// Needs spiSwOpen first: no SPI function here opens the bridge for a single transfer.
int spiSwWrite(uint8_t chip, uint8_t reg, std::span<uint8_t> buf)
{
    return bridgeTransfer(fd_spiSw, BUS_CMD_WRITE, chip, reg, buf);
}

int spiSwRead(uint8_t chip, uint8_t reg, std::span<uint8_t> buf)
{
    return bridgeTransfer(fd_spiSw, BUS_CMD_READ, chip, reg, buf);
}
