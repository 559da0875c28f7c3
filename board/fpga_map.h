// The board's FPGA as the processor sees it: three banks of physical memory
// mapped at fixed virtual addresses, and the register map, every register a
// 16-bit register at an absolute address. The board's contract, shared by the
// system's FPGA window and the simulated board.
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
static_assert(fpgaBanks[1].address == FPGA_BASE);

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

// A register at absolute `address` of bank `b`, in a mapping of that bank
// that starts at `base`.
inline volatile uint8_t* fpgaBankRegister(const FpgaBank& b, volatile uint8_t* base, uint32_t address)
{
    return base + (address - b.address);
}

// A Bank2 register in a mapping of Bank2 that starts at `bank2`.
inline volatile uint8_t* fpgaBank2Register(volatile uint8_t* bank2, uint32_t address)
{
    return fpgaBankRegister(fpgaBanks[1], bank2, address);
}
