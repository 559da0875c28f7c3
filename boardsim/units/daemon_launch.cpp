#include "boardsim/units/daemon_launch.h"

#include "app/talkback.h"
#include "board/board_paths.h"
#include "board/sim/board_processes.h"
#include "board/sim/sim_board.h"
#include "settings/env_lookup.h"
#include "boardsim/units/netns.h"
#include "boardsim/units/unit_process.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

int simRunDaemon(bool realNetwork)
{
    // One daemon a board: a second would share the one audio device and
    // its capture ring, each taking some of the other's frames. The lock
    // is the kernel's, so it goes with its holder however that ends.
    int lock = ::open(simHostPath(simDaemonLockPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "boardsim: %s on %s: %s\n", lock < 0 ? "cannot open the daemon lock" : "a daemon already runs",
                simBoardRoot().c_str(),
                lock < 0 ? strerror(errno) : "a second one would share its audio device; stop the first one first");
        if (lock >= 0)
            ::close(lock);
        return 2;
    }
    // Read without the settings lock: the daemon has not mapped its FPGA
    // window yet, and it looks the peer up again under the lock itself.
    char peer[64] = "";
    env_get_at(pathEnvData, "PEER_IP", peer, sizeof peer);
    if (!realNetwork && !simIsLoopbackText(peer) && simInMachineNetwork()) {
        fprintf(stderr,
                "boardsim: the unit of %s would send to \"%s\", which is not a loopback address, from the "
                "machine's own network; set its PEER_IP to 127.0.0.1, or run it in a namespace of its own "
                "(boardsim demo --netns)\n",
                simBoardRoot().c_str(), peer[0] ? peer : "(no PEER_IP: the role's default)");
        return 2;
    }
    // The unit is a process of its board: what the board's killall and pidof see.
    if (simRegisterProcess("talkbackd") != 0)
        return 1;
    return talkbackMain();
}

bool simStorePeer(const char* program, const std::string& dir, const std::string& logPath, const std::string& peer,
                  bool multicast, uint64_t playMarginNanos)
{
    SimUnitProcess c{"settings"};
    if (!simUnitSpawn(program, &c, "", logPath, [dir, peer, multicast, playMarginNanos] {
            if (simAttachBoard(dir.c_str()) != 0)
                return 1;
            mapFpgaBanks();
            env_locked_set("PEER_IP", peer.c_str());
            if (multicast)
                env_locked_set("MULTICAST_TTL", "1");
            if (playMarginNanos != 0)
                env_locked_set("PLAYOUT_MARGIN_MS", std::to_string((playMarginNanos + 500000) / 1000000).c_str());
            char check[64] = "";
            env_locked_get("PEER_IP", check, sizeof check, nullptr);
            return peer == check ? 0 : 1;
        }))
        return false;
    simUnitReap(&c, true);
    return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
}
