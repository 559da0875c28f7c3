// The board's I2C and SPI bridge drivers, /dev/i2c-sw and /dev/spi-sw: one
// transfer record and two plain commands for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t busRecordDataBytes = 44;

// Passed by address with each command; the drivers read and fill it as is.
struct BusRecord {
    uint8_t chip;       // chip address byte, as the caller gives it
    uint8_t reg;        // register number in the chip
    uint8_t length;     // number of data bytes
    uint8_t reserved;   // zero
    uint8_t data[busRecordDataBytes];
};
static_assert(sizeof(BusRecord) == 48);
static_assert(offsetof(BusRecord, chip) == 0 && offsetof(BusRecord, reg) == 1 && offsetof(BusRecord, length) == 2 &&
              offsetof(BusRecord, reserved) == 3 && offsetof(BusRecord, data) == 4);

// Request numbers as the drivers take them, not encoded.
inline constexpr unsigned long BUS_CMD_READ = 1;
inline constexpr unsigned long BUS_CMD_WRITE = 2;

// Descriptor slots, one per bridge: from its open to its close, -1 otherwise
// (or the failed open's result).
extern int fd_i2cSw;
extern int fd_spiSw;

// Opens return 1, or print the failure in perror form and return 0.
// Transfers return 1, or 0 when the driver refuses (the buffer is then left
// as it was). A write leaves in `buf` what the driver left in the record.
// A buffer above 44 bytes does not fit the record and is refused with 0.
int i2cSwOpen();
void i2cSwClose();
int i2cSwWrite(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
int i2cSwRead(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
// Open, transfer and close in one; failures show only as the open's message.
void i2cWriteBytes(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
void i2cReadBytes(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);

int spiSwOpen();
void spiSwClose();
int spiSwWrite(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
int spiSwRead(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
