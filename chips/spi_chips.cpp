/*
 * Builds the byte frames for three kinds of SPI chip and sends each through the shared transfer
 * code. Each call fixes the node and the text shown if its open fails.
 */
#include "chips/spi_chips.h"

#include "board/board_paths.h"
#include "chips/spi.h"

#include <array>

namespace {

constexpr const char* gv760xOpenFail = "can't open gv760x\n";
// perror appends its reason after the newline, so the reason starts the next line.
constexpr const char* ak5701OpenFail = "can't open ak5701\n";
constexpr const char* ics307OpenFail = "can't open ics307\n";

}   // namespace

void gv760xReadReg(uint16_t address, uint16_t* value)
{
    // Address 0x1234 goes out as 12 34 00 00; the two zeros keep the clock running for the answer.
    const std::array<uint8_t, 4> tx = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0, 0};
    std::array<uint8_t, 4> rx{};
    spiTransfer(pathSpiDevice0, gv760xOpenFail, tx, rx);
    // The chip answers the value in the last two bytes, while the zeros go out.
    *value = static_cast<uint16_t>(rx[2] << 8 | rx[3]);
}

void gv760xWriteReg(uint16_t address, uint16_t value)
{
    const std::array<uint8_t, 4> tx = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                       static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    // Only the first four bytes are offered, to match the frame's length.
    std::array<uint8_t, 8> discard{};
    spiTransfer(pathSpiDevice0, gv760xOpenFail, tx, std::span(discard).first(tx.size()));
}

void ak5701RawWrite2(std::span<const uint8_t> data) { spiFrameWrite(pathSpiDevice2, ak5701OpenFail, data); }
void ak5701RawWrite1(std::span<const uint8_t> data) { spiFrameWrite(pathSpiDevice1, ak5701OpenFail, data); }

int ics307Write(std::span<const uint8_t> data) { return spiTransfer(pathSpiDevice1, ics307OpenFail, data, {}); }
