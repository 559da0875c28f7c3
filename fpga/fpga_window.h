// The FPGA register window: three shared mappings of physical memory at
// fixed virtual addresses, the register map and the board queries.
#pragma once

#include "board/fpga_map.h"

#include <array>
#include <cstdint>

// Where each bank of fpgaBanks really lies in this process; null when it
// is not mapped. Written once by mapFpgaBanks.
struct FpgaWindow {
    std::array<volatile uint8_t*, 3> bank{};
};
extern FpgaWindow fpgaWindow;

// Ends the program with a message and status 1 when /dev/mem cannot be
// opened or Bank2 cannot be mapped.
void mapFpgaBanks();
// As mapFpgaBanks, but nothing printed and the reason returned, for a caller
// that stops in its own way: 0, fpgaMapNoDevice or fpgaMapNoBank2.
inline constexpr int fpgaMapNoDevice = -1;
inline constexpr int fpgaMapNoBank2 = -2;
int fpgaMapWindow();

// Register access by absolute address. An access into a bank that is not
// mapped, or outside every bank, is refused: reads give 0, writes are dropped.
uint16_t fpgaRead16(uint32_t address);
// Whether a 16-bit register lies in a bank this process has mapped; asks
// quietly, where an access would say it was refused.
bool fpgaRegisterMapped(uint32_t address);
uint8_t fpgaRead8(uint32_t address);
void fpgaWrite16(uint32_t address, uint32_t value);
void fpgaWrite32(uint32_t address, uint32_t value);

// Board queries.
int isDecoderBoard();
int isBoardId2D54();
int isFpgaId3634();
int isStatus08Above1FF();
int fpgaStatusBit0Code();
int fpgaStatusBit1();
int fpgaStatusBit3Clear();
int fpgaReadReg16();

// Version operations.
struct FpgaBuildDate {
    int year;
    int month;
    int day;
};
FpgaBuildDate fpgaBuildDate();
int fpgaVersionAtMost(int year, int month, int day);
int fpgaVersionAtLeast(int year, int month, int day);
int fpgaVersionIs(int16_t yearMonth, int16_t dayWord);
void printFpgaVersion();
