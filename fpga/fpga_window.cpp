/*
 * Maps the FPGA's register banks into the process and gives checked access to them by absolute
 * address. fpgaMapWindow fills the shared fpgaWindow and has to run first; until then the banks
 * are null and accesses are refused. Reads and writes go through fpgaLocate, which turns an
 * address into a pointer or null. The board and version queries are built on fpgaRead16, so a
 * refused access reaches them as the value 0.
 */
#include "fpga/fpga_window.h"

#include "board/board.h"
#include "board/board_paths.h"
#include "board/fpga_layout.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>

FpgaWindow fpgaWindow;

int fpgaMapWindow()
{
    int fd = boardOpen(pathDevMem, O_RDWR | O_SYNC);
    if (fd < 0)
        return fpgaMapNoDevice;
    for (size_t i = 0; i < fpgaBanks.size(); ++i) {
        const FpgaBank& b = fpgaBanks[i];
        void* hint = reinterpret_cast<void*>(static_cast<uintptr_t>(b.address));
        void* p = boardMapPhysical(hint, b.length, fd, static_cast<off_t>(b.physical));
        // A different address is only reported, because accesses go through the stored pointer and
        // not through the fixed address.
        if (p != hint)
            printf("Can't match %s(%x)\n", b.name, b.address);
        // A bank that landed elsewhere is reached where it lies.
        fpgaWindow.bank[i] = p == MAP_FAILED ? nullptr : static_cast<volatile uint8_t*>(p);
    }
    // The mappings stay valid after the descriptor is closed.
    boardClose(fd);
    // Every register lies in Bank2: without it the board id and the settings
    // lock would read 0, the wrong role and a lock always free.
    if (fpgaWindow.bank[1] == nullptr)
        return fpgaMapNoBank2;
    return 0;
}

void mapFpgaBanks()
{
    int r = fpgaMapWindow();
    if (r == fpgaMapNoDevice) {
        // The board's message has always named /dev/kmem.
        puts("Error: /dev/kmem does not exist");
        exit(1);
    }
    if (r == fpgaMapNoBank2) {
        puts("Error: FPGA Bank2 cannot be mapped");
        exit(1);
    }
}

bool fpgaRegisterMapped(uint32_t address)
{
    for (size_t i = 0; i < fpgaBanks.size(); ++i) {
        const FpgaBank& b = fpgaBanks[i];
        // Subtracting the base first avoids overflow near the top of the address range. The limit
        // leaves room for both bytes: in a bank of 0x100 bytes the last accepted offset is 0xFE.
        if (address >= b.address && address - b.address <= b.length - 2)
            return fpgaWindow.bank[i] != nullptr;
    }
    return false;
}

namespace {

// Translates an absolute register address into this process's mapping of
// its bank, or null when that bank is not mapped.
volatile uint8_t* fpgaLocate(uint32_t address, uint32_t width)
{
    // One flag per bank, so a polling loop reports an unmapped bank once instead of flooding
    // stderr.
    static std::array<bool, 3> reported{};
    for (size_t i = 0; i < fpgaBanks.size(); ++i) {
        const FpgaBank& b = fpgaBanks[i];
        // The whole access has to fit in the bank: with width 4 and length 0x100, offset 0xFC
        // passes and 0xFD does not.
        if (address < b.address || address - b.address > b.length - width)
            continue;
        if (fpgaWindow.bank[i] == nullptr) {
            if (!reported[i]) {
                reported[i] = true;
                fprintf(stderr, "FPGA access to %08x refused: %s is not mapped\n", address, b.name);
            }
            return nullptr;
        }
        return fpgaBankRegister(b, fpgaWindow.bank[i], address);
    }
    static bool outsideReported = false;
    if (!outsideReported) {
        outsideReported = true;
        fprintf(stderr, "FPGA access to %08x refused: outside the window\n", address);
    }
    return nullptr;
}

}   // namespace

uint16_t fpgaRead16(uint32_t address)
{
    volatile uint8_t* p = fpgaLocate(address, 2);
    return p ? regLoad16(p) : 0;
}

uint8_t fpgaRead8(uint32_t address)
{
    volatile uint8_t* p = fpgaLocate(address, 1);
    return p ? *p : 0;
}

void fpgaWrite16(uint32_t address, uint32_t value)
{
    if (volatile uint8_t* p = fpgaLocate(address, 2))
        regStore16(p, static_cast<uint16_t>(value));
}

void fpgaWrite32(uint32_t address, uint32_t value)
{
    // The two low address bits are dropped, so a write to an address ending in 6 lands on the one
    // ending in 4.
    if (volatile uint8_t* p = fpgaLocate(address & ~3u, 4))
        regStore32(p, value);
}

int isDecoderBoard() { return fpgaRead16(FPGA_BOARD_ID) == boardIdDecoder; }
int isBoardId2D54() { return fpgaRead16(FPGA_BOARD_ID) == boardId2D54; }
int isFpgaId3634() { return fpgaRead16(FPGA_ID_CHECK) == 0x3634; }
// The value is compared as signed: 0x200 to 0x7FFF answer 1, while 0x8000 and above count as
// negative and answer 0.
int isStatus08Above1FF() { return static_cast<int16_t>(fpgaRead16(FPGA_STATUS_08)) > 0x1FF; }
// The answer is 1 for a set bit and 2 for a clear one, so it is never 0 and can't serve as a truth
// value.
int fpgaStatusBit0Code() { return (fpgaRead16(FPGA_STATUS_30) & 0x1) ? 1 : 2; }
int fpgaStatusBit1() { return (fpgaRead16(FPGA_STATUS_30) >> 1) & 0x1; }
int fpgaStatusBit3Clear() { return (fpgaRead16(FPGA_STATUS_30) & 0x8) ? 0 : 1; }
int fpgaReadReg16() { return fpgaRead16(FPGA_REG_16); }

// The build date is kept in BCD; nibbles above 9 are taken at face value.
FpgaBuildDate fpgaBuildDate()
{
    // Year and month share the first word and the day is the high byte of the second: 0x1407 and
    // 0x2500 give 2014, 7 and 25. A refused read gives 2000, 0 and 0.
    unsigned v = fpgaRead16(FPGA_VERSION_YYMM);
    unsigned w = fpgaRead16(FPGA_VERSION_DD);
    return {
        static_cast<int>(2000 + 10 * ((v >> 12) & 0xF) + ((v >> 8) & 0xF)),
        static_cast<int>(10 * ((v >> 4) & 0xF) + (v & 0xF)),
        static_cast<int>(10 * ((w >> 12) & 0xF) + ((w >> 8) & 0xF)),
    };
}

// Each field is compared on its own, not as a date.
int fpgaVersionAtMost(int year, int month, int day)
{
    FpgaBuildDate d = fpgaBuildDate();
    printf("fpga version is %d/%d/%d\n", d.year, d.month, d.day);
    // A "no" is -1 and not 0, so the result has to be compared with 1.
    return d.year <= year && d.month <= month && d.day <= day ? 1 : -1;
}

int fpgaVersionAtLeast(int year, int month, int day)
{
    FpgaBuildDate d = fpgaBuildDate();
    printf("fpga version is %d/%d/%d\n", d.year, d.month, d.day);
    // The first field that differs decides. Asked for 2013/12/31, a build of 2014/7/25 answers 1
    // on the year alone, and equal dates also answer 1.
    if (year != d.year)
        return year < d.year ? 1 : 0;
    if (month != d.month)
        return month < d.month ? 1 : 0;
    if (day != d.day)
        return day < d.day ? 1 : 0;
    return 1;
}

int fpgaVersionIs(int16_t yearMonth, int16_t dayWord)
{
    int16_t v = static_cast<int16_t>(fpgaRead16(FPGA_VERSION_YYMM));
    uint16_t w = fpgaRead16(FPGA_VERSION_DD);
    // The raw BCD words are compared without decoding. Only the day's high byte counts, so 0x2500
    // matches 0x2517.
    return v == yearMonth && (w & 0xFF00) == (static_cast<uint16_t>(dayWord) & 0xFF00) ? 1 : 0;
}

void printFpgaVersion()
{
    printf("\n\nFPGA_Version:%04X%04X\n", static_cast<unsigned>(fpgaRead16(FPGA_VERSION_YYMM)),
           static_cast<unsigned>(fpgaRead16(FPGA_VERSION_DD)));
}
