/*
 * Describes the simulated device nodes in one table and works from it: a lookup by path gives a
 * node's model, and making a board walks the rows, creating each file, recording it as a node and
 * adding the flash files where a row has a geometry. Showing an open node goes by the recorded
 * node instead, so it reports what was recorded for the path.
 */
#include "board/sim/device_models.h"

#include "board/audio_frame_device.h"
#include "board/board_paths.h"
#include "board/sim/chip_models.h"
#include "board/sim/flash_model.h"
#include "board/sim/node_records.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr bool traced = true;
constexpr bool untraced = false;
constexpr bool withBoard = true;
constexpr bool bySoftware = false;

// spidev is major 153 and the memory device 1:1; the board's own drivers take
// numbers next to the audio device's 252, the flash partitions MTD's 90.
constexpr SimDeviceModel nodes[] = {
    {pathDevMem, {'c', 1, 1, 0640}, nullptr, untraced, withBoard, simDevMemBytes},
    {pathAudioDevice, {'c', audioDeviceMajor, audioDeviceMinor, 0770}, audioModelIoctl, untraced, bySoftware, 0},
    {pathSpiDevice0, {'c', 153, 0, 0600}, spidevModelIoctl, traced, withBoard, 0},
    {pathSpiDevice1, {'c', 153, 1, 0600}, spidevModelIoctl, traced, withBoard, 0},
    {pathSpiDevice2, {'c', 153, 2, 0600}, spidevModelIoctl, traced, withBoard, 0},
    {pathI2cBridge, {'c', 251, 0, 0600}, i2cBridgeModelIoctl, traced, withBoard, 0},
    {pathSpiBridge, {'c', 251, 1, 0600}, spiBridgeModelIoctl, traced, withBoard, 0},
    {pathCodecControl, {'c', 252, 1, 0600}, codecModelIoctl, traced, withBoard, 0},
    // MTD numbers: minor 2N is /dev/mtdN, read and write.
    {simMirrorFlashDevice,
     {'c', 90, 2, 0600},
     flashModelIoctl,
     traced,
     withBoard,
     0,
     &simFlashData,
     simMirrorFlashSizes},
    {simEnvFlashDevice, {'c', 90, 4, 0600}, flashModelIoctl, traced, withBoard, 0, &simFlashData, simEnvFlashSizes},
};

}   // namespace

std::span<const SimDeviceModel> simDeviceNodes() { return nodes; }

const SimDeviceModel* simDeviceModel(std::string_view boardPath)
{
    for (const SimDeviceModel& m : nodes)
        if (m.ioctl && m.path == boardPath)
            return &m;
    return nullptr;
}

int simMakeBoardNodes(std::span<const SimFlashGeometry> flash)
{
    for (const SimDeviceModel& m : nodes) {
        if (!m.withBoard)
            continue;
        // An ordinary file stands in for the node and takes just the read and write bits; type,
        // numbers and full mode go into the node record.
        int fd = ::open(simHostPath(m.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, m.node.mode & 0666);
        // Sparse: no disk blocks for the window.
        bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(m.bytes)) == 0;
        // The close comes before the look at `sized`, so the descriptor is released even when
        // sizing failed. Nodes made by earlier rows stay.
        if (fd < 0 || ::close(fd) != 0 || !sized || simRecordNode(m.path, m.node) != 0)
            return -1;
        if (m.flash.size == 0)
            continue;
        // The row's geometry is the default. If `flash` names a node twice, the last entry wins.
        SimFlashSizes sizes = m.flash;
        for (const SimFlashGeometry& g : flash)
            if (g.node == m.path)
                sizes = g.sizes;
        if (simFlashCreate(m.path, sizes) != 0)
            return -1;
    }
    return 0;
}

void simShowOpenNode(int fd, struct stat* st)
{
    SimNode node;
    std::string_view path = simOpenNodePath(fd);
    // Without a modelled node or a record of it, `st` stays as the caller passed it.
    if (!path.empty() && simFindNode(path, &node)) {
        st->st_mode = (node.type == 'b' ? S_IFBLK : S_IFCHR) | node.mode;
        st->st_rdev = makedev(node.major, node.minor);
    }
}
