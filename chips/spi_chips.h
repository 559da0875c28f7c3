// Register-level access to the board's other SPI chips: the GV760x on
// spidev .0, the ICS307 on .1, and raw frames for an AK5701 on .2 or .1.
// Every failure ends the process through spiAbort.
#pragma once

#include <cstdint>
#include <span>

// Address and value go on the wire high byte first. Command or read/write
// bits inside the address word are the caller's to set.
void gv760xReadReg(uint16_t address, uint16_t* value);
void gv760xWriteReg(uint16_t address, uint16_t value);

// The first one or two bytes of `data` in one transfer; longer data is cut to two.
void ak5701RawWrite2(std::span<const uint8_t> data);
void ak5701RawWrite1(std::span<const uint8_t> data);

// The whole bit stream in one transfer, nothing received. Returns the
// number of bytes moved.
int ics307Write(std::span<const uint8_t> data);
