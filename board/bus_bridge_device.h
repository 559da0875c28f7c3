// The board's I2C and SPI bridge drivers, /dev/i2c-sw and /dev/spi-sw: one
// transfer record and two plain commands for both. The drivers' contract,
// shared by their callers and the simulated board's models of them.
#pragma once

#include <cstddef>
#include <cstdint>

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
