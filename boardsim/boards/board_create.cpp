/*
 * Builds a new board in an empty directory, from its folders and marker to its flash contents and
 * settings files. Work splits at simAttachBoard: before it, files are written with the directory
 * put in front of their path, and after it the device, FPGA and settings calls take plain board
 * paths that resolve in the new board. The text helpers below derive the settings table and the
 * flash tail from one sector size, so the two agree. Each step returns on failure and undoes
 * nothing.
 */
#include "boardsim/boards/board_create.h"

#include "board/board_paths.h"
#include "board/fpga_layout.h"
#include "board/sim/audio_ring.h"
#include "board/sim/board_files.h"
#include "board/sim/device_models.h"
#include "board/sim/fault_switches.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "maint/maint_paths.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path that cannot be opened as a directory counts as not empty, so simCreateBoard refuses it.
bool isEmptyDir(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            empty = false;
    closedir(d);
    return empty;
}

// EEXIST also covers a plain file of that name; for the board directory itself, isEmptyDir then
// catches it.
bool makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

void setRegister(volatile uint8_t* bank2, uint32_t address, uint16_t value)
{
    regStore16(fpgaBank2Register(bank2, address), value);
}

// Device tables naming the board's settings flash, and a settings file
// whose peer is this machine, so the daemon runs on loopback unedited. The
// flash holds the same image, and behind it the rest of its sector.
int makeSettings(const std::string& dir, const SimFlashSizes& envFlash)
{
    std::string table = simEnvConfigText(envFlash);
    if (!simWriteFile(dir + pathEnvConfig, table) || !simWriteFile(dir + pathEnvBackupConfig, table)) {
        fprintf(stderr, "cannot write the settings files in %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    // The file is reset first and the peer set in the result; the other way round the reset would
    // wipe PEER_IP.
    if (env_reset_file(pathEnvData) != 0 || env_set_at(pathEnvData, "PEER_IP", simLoopbackPeer) != 0) {
        fprintf(stderr, "cannot write %s%s\n", dir.c_str(), pathEnvData);
        return -1;
    }
    // Read back only after PEER_IP is set, so flash and file hold the same image. The tail fills
    // the sector from env_stored_size on, and is empty when the two sizes are equal.
    std::string flash = simReadFile(dir + pathEnvData) + simEnvTailPattern(env_stored_size, simEnvSectorSize(envFlash));
    if (simFlashProgram(simEnvFlashDevice, 0, {reinterpret_cast<const uint8_t*>(flash.data()), flash.size()}) != 0) {
        fprintf(stderr, "cannot put the settings image on %s of %s: %s\n", simEnvFlashDevice, dir.c_str(),
                strerror(errno));
        return -1;
    }
    return 0;
}

// The stock settings image of the role, as the factory puts it on the board
// for the factory defaults, and an example factory configuration file.
int makeStockFiles(const std::string& dir, bool decoder)
{
    const char* const* entries = decoder ? simStockDecoder : simStockEncoder;
    // The zero fill supplies the terminators: entries "A=1" and "B=22" go to offsets 0 and 4, and
    // pos ends at 9 with a zero byte behind each. It also clears whatever the shared env_image
    // held before.
    env_image.data.fill('\0');
    size_t pos = 0;
    for (size_t i = 0; entries[i]; ++i) {
        size_t n = strlen(entries[i]);
        memcpy(env_image.data.data() + pos, entries[i], n);
        pos += n + 1;
    }
    // Must follow the last change to the data and precede the write, or the stored checksum would
    // not match.
    env_update_crc();
    if (env_write_file(pathDefaultEnv) != 0 ||
        !simWriteFile(dir + pathFactoryConfig, decoder ? simFactoryConfigDecoder : simFactoryConfigEncoder)) {
        fprintf(stderr, "cannot write the stock files in %s\n", dir.c_str());
        return -1;
    }
    return 0;
}

}   // namespace

// The sector is never smaller than the image. With an image of 8192 bytes, an erase size of 4096
// gives 8192, while 65536 stays 65536.
uint32_t simEnvSectorSize(const SimFlashSizes& envFlash)
{
    return envFlash.eraseSize < env_stored_size ? static_cast<uint32_t>(env_stored_size) : envFlash.eraseSize;
}

std::string simEnvConfigText(const SimFlashSizes& envFlash)
{
    char row[96];
    snprintf(row, sizeof row, "%s\t0x0000\t0x%X\t0x%X\n", simEnvFlashDevice, static_cast<unsigned>(env_stored_size),
             simEnvSectorSize(envFlash));
    return std::string("# device name\toffset\tarea size\tsector size\n") + row;
}

// Each row names its own offset, so misplaced bytes show up in a dump. The last row is cut to what
// is left before `to`, and `from` at or past `to` gives an empty string.
std::string simEnvTailPattern(uint32_t from, uint32_t to)
{
    std::string tail;
    for (uint32_t at = from; at < to; at += simEnvTailRow) {
        char row[simEnvTailRow + 1];
        snprintf(row, sizeof row, "<tail %08X>\n", at);
        tail.append(row, std::min<size_t>(simEnvTailRow, to - at));
    }
    return tail;
}

std::string simBoardFlashProblem(const SimBoardSpec& kind)
{
    if (const char* why = simFlashGeometryProblem(kind.mirrorFlash))
        return std::string(simMirrorFlashDevice) + ": " + why;
    if (const char* why = simFlashGeometryProblem(kind.envFlash))
        return std::string(simEnvFlashDevice) + ": " + why;
    // Compared with the sector, not the erase size: a partition of 4096 bytes with 4096-byte erase
    // blocks still needs a sector of 8192 and is refused.
    if (kind.envFlash.size < simEnvSectorSize(kind.envFlash))
        return std::string(simEnvFlashDevice) + ": the size must be at least 8192 bytes, the settings image";
    return std::string();
}

// Returns 0, or -1 after saying why. The flash sizes are checked before anything is made, so a bad
// request leaves no directory behind. Once the subdirectories exist, a retry in the same directory
// is refused as not empty.
int simCreateBoard(const std::string& dir, const SimBoardSpec& kind)
{
    if (std::string why = simBoardFlashProblem(kind); !why.empty()) {
        fprintf(stderr, "cannot make a board with these flash partitions: %s\n", why.c_str());
        return -1;
    }
    if (!makeDir(dir)) {
        fprintf(stderr, "cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    if (!isEmptyDir(dir)) {
        fprintf(stderr, "%s is not empty: a new board needs an empty or new directory\n", dir.c_str());
        return -1;
    }
    // Parents come before children, since mkdir makes one level only: /var must precede /var/run.
    for (const char* sub : {"/etc", "/dev", "/var", "/var/run", "/tmp", "/tftpboot", "/sim"}) {
        if (!makeDir(dir + sub)) {
            fprintf(stderr, "cannot make %s%s: %s\n", dir.c_str(), sub, strerror(errno));
            return -1;
        }
    }
    char marker[96];
    snprintf(marker, sizeof marker, "role=%s\nboard_id=%04X\n", kind.decoder ? "decoder" : "encoder", kind.boardId);
    // These still carry the directory in their path because the board is not attached yet.
    if (simAudioRingsCreate(dir) != 0 || !simWriteFile(dir + simMarkerPath, marker) ||
        !simWriteFile(dir + simFaultsPath, "")) {
        fprintf(stderr, "cannot write the board files in %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    if (simAttachBoard(dir.c_str()) != 0)
        return -1;
    const SimFlashGeometry flash[] = {{simMirrorFlashDevice, kind.mirrorFlash}, {simEnvFlashDevice, kind.envFlash}};
    if (simMakeBoardNodes(flash) != 0) {
        fprintf(stderr, "cannot make the device nodes in %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }

    // Mapped only now, after the device nodes have been made.
    volatile uint8_t* bank2 = simFpgaBank2();
    if (!bank2) {
        fprintf(stderr, "cannot map the FPGA window of %s\n", dir.c_str());
        return -1;
    }
    setRegister(bank2, FPGA_ID_CHECK, 0x3634);
    setRegister(bank2, FPGA_BOARD_ID, kind.boardId);
    setRegister(bank2, FPGA_VERSION_YYMM, simDefaultVersionYYMM);
    setRegister(bank2, FPGA_VERSION_DD, simDefaultVersionDD);
    // Settings come before the stock files, as makeStockFiles refills the shared env_image with
    // the role's stock entries and leaves them there.
    if (makeSettings(dir, kind.envFlash) != 0)
        return -1;
    return makeStockFiles(dir, kind.decoder);
}
