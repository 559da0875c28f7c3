// The FPGA register window: three shared mappings of physical memory at
// fixed virtual addresses, the register map and the board queries.
#pragma once

#include <array>
#include <cstdint>

struct FpgaBank {
    const char* name;
    uint32_t address;   // fixed virtual address, the base of every register address in it
    uint32_t length;
    uint32_t physical;
};

// Mapped in this order.
inline constexpr std::array<FpgaBank, 3> fpgaBanks = {{
    {"Bank0", 0x3E000000, 0x800000, 0xFE000000},
    {"Bank2", 0x38000000, 0x100000, 0xF8000000},
    {"Bank3", 0x39000000, 0x100000, 0xF9000000},
}};

inline constexpr uint32_t FPGA_BASE = 0x38000000;   // Bank2

// Registers by absolute address. All of them lie in Bank2.
inline constexpr uint32_t FPGA_ID_CHECK = FPGA_BASE + 0x04;
inline constexpr uint32_t FPGA_BOARD_ID = FPGA_BASE + 0x06;
inline constexpr uint32_t FPGA_STATUS_08 = FPGA_BASE + 0x08;
inline constexpr uint32_t FPGA_VERSION_YYMM = FPGA_BASE + 0x0A;
inline constexpr uint32_t FPGA_VERSION_DD = FPGA_BASE + 0x0C;
inline constexpr uint32_t FPGA_REG_16 = FPGA_BASE + 0x16;
inline constexpr uint32_t FPGA_STATUS_30 = FPGA_BASE + 0x30;
inline constexpr uint32_t FPGA_ENV_LOCK = FPGA_BASE + 0x4C;
inline constexpr uint32_t FPGA_FLASH_LOCK = FPGA_BASE + 0x56;
inline constexpr uint32_t FPGA_AUDIO_FIFO_PTR_A = FPGA_BASE + 0x2708;
inline constexpr uint32_t FPGA_AUDIO_FIFO_PTR_B = FPGA_BASE + 0x270A;
inline constexpr uint32_t FPGA_AUDIO_FIFO_FILL = FPGA_BASE + 0x270C;
// The capture reads only the fill count's low byte, as a single byte.
inline constexpr uint32_t FPGA_AUDIO_FIFO_FILL_LOW = FPGA_AUDIO_FIFO_FILL + 1;

inline constexpr uint16_t boardIdDecoder = 0x2D52;
inline constexpr uint16_t boardId2D54 = 0x2D54;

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
