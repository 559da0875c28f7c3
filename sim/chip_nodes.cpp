/*
 * Walks a fixed table of device paths, creating an empty placeholder at each one's host path, then
 * recording its type, major, minor and mode under the board path.
 */
#include "sim/chip_nodes.h"

#include "board/board_paths.h"
#include "board/sim/sim_board.h"

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct ChipNode {
    const char* path;
    SimNode node;
};

// spidev is major 153; the board's own drivers take numbers next to the audio device's 252.
constexpr std::array<ChipNode, 6> chipNodes = {{
    {pathSpiDevice0, {'c', 153, 0, 0600}},
    {pathSpiDevice1, {'c', 153, 1, 0600}},
    {pathSpiDevice2, {'c', 153, 2, 0600}},
    {pathI2cBridge, {'c', 251, 0, 0600}},
    {pathSpiBridge, {'c', 251, 1, 0600}},
    {pathCodecControl, {'c', 252, 1, 0600}},
}};

} // namespace

int simCreateChipNodes()
{
    for (const ChipNode& c : chipNodes) {
        int fd = ::open(simHostPath(c.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The first failure ends the loop with -1; nodes made before it stay.
        if (fd < 0 || ::close(fd) != 0 || simRecordNode(c.path, c.node) != 0)
            return -1;
    }
    return 0;
}
