// The board's I2C and SPI bridge drivers, /dev/i2c-sw and /dev/spi-sw: one
// transfer record and two plain commands for both.
#pragma once

#include "board/bus_bridge_device.h"

#include <cstdint>
#include <span>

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
// Open, transfer and close in one; a failed open shows only as its message.
// The write returns 1 when the bridge took it, 0 otherwise.
int i2cWriteBytes(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
void i2cReadBytes(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);

int spiSwOpen();
void spiSwClose();
int spiSwWrite(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
int spiSwRead(uint8_t chip, uint8_t reg, std::span<uint8_t> buf);
