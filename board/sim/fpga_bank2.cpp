/*
 * Maps the second entry of fpgaBanks from the board's /dev/mem file and, under a lock, keeps the
 * shared mapping for later calls.
 */
#include "board/sim/fpga_bank2.h"

#include "board/board_paths.h"
#include "board/fpga_map.h"
#include "board/sim/board_root.h"

#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

volatile uint8_t* simFpgaBank2()
{
    static std::mutex once;
    static std::string mappedRoot;
    static volatile uint8_t* bank2 = nullptr;
    std::lock_guard<std::mutex> hold(once);
    // The mapping belongs to the board root it was made under, so a changed root makes this call
    // map again.
    if (bank2 && mappedRoot == simBoardRoot())
        return bank2;
    const FpgaBank& b = fpgaBanks[1];
    int fd = ::open(simHostPath(pathDevMem).c_str(), O_RDWR);
    if (fd < 0)
        return nullptr;
    void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(b.physical));
    ::close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    bank2 = static_cast<volatile uint8_t*>(p);
    mappedRoot = simBoardRoot();
    return bank2;
}
