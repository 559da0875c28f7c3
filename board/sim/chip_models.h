// The chips and chip nodes of the simulated board. Chip state lives in
// files of the board root, so that whatever process set a chip up, a later
// one (a test, a tool) reads the same registers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

inline constexpr const char* simAk5701RegistersPath = "/sim/ak5701_registers";      // 32 registers
inline constexpr const char* simMax9850RegistersPath = "/sim/max9850_registers";    // 256 registers
inline constexpr const char* simGv760xRegistersPath = "/sim/gv760x_registers";      // 16-bit, big-endian
inline constexpr const char* simIcs307StreamPath = "/sim/ics307_stream";            // the last bit stream
inline constexpr const char* simSpiBridgeRegistersPath = "/sim/spi_sw_registers";   // 256 per chip address byte
// Settings of the spidev nodes: one "NODE MODE BITS SPEED" row per change, the last row wins.
inline constexpr const char* simSpiPortsPath = "/sim/spi_ports";

// A spidev node that was never configured. Deliberately not the system's
// 500 kHz and 8 bits: a set-up or transfer that forgot to set them must not
// pass by luck.
inline constexpr uint8_t simSpiDefaultMode = 0;
inline constexpr uint8_t simSpiDefaultBits = 16;
inline constexpr uint32_t simSpiDefaultSpeedHz = 2000000;

// SPI chips: `out` is what is clocked into the chip, `in` (as long) what it
// answers at the same time.
void simAk5701Clock(std::span<const uint8_t> out, std::span<uint8_t> in);
void simGv760xClock(std::span<const uint8_t> out, std::span<uint8_t> in);
void simIcs307Clock(std::span<const uint8_t> out, std::span<uint8_t> in);

// The I2C chip behind address byte 0x20. Registers 0x00 and 0x01 are its
// read-only status; writes to them are ignored.
inline constexpr uint8_t simMax9850Address = 0x20;
void simMax9850Write(uint8_t reg, std::span<const uint8_t> data);
void simMax9850Read(uint8_t reg, std::span<uint8_t> data);

// Chip state, for tests and people.
uint8_t simAk5701Register(uint8_t reg);
uint8_t simMax9850Register(uint8_t reg);
uint16_t simGv760xRegister(uint16_t index);
void simSetGv760xRegister(uint16_t index, uint16_t value);
std::string simIcs307Stream();

// Device models of the chip nodes.
int spidevModelIoctl(int fd, unsigned long request, void* arg);
int i2cBridgeModelIoctl(int fd, unsigned long request, void* arg);
int spiBridgeModelIoctl(int fd, unsigned long request, void* arg);
int codecModelIoctl(int fd, unsigned long request, void* arg);
