#include "boardsim/demo/demo_run.h"

#include "boardsim/boards/temp_board.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

// Where the boards go: their audio rings, mapped by every unit and written
// at every frame, and the hardware models' files are in the real-time path,
// and on a disk that other work keeps busy a write to them can wait for
// seconds (the journal, the writeback of the mapped pages). Memory-backed
// files never wait so.
std::string simDemoWorkBase() { return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp"; }

// A run ended by SIGKILL (or by the kernel's out-of-memory killer) cannot
// clean up after itself: its working directory, in memory on /dev/shm, and
// its network namespaces would stay for good. A run holds a lock on its
// directory's owner file for as long as it (or a unit it forked) lives;
// the next run removes the directories whose lock nobody holds, and the
// namespaces whose run's process is gone.

// Locks the owner file before it takes its name, so a run looking for
// leftovers never finds it unlocked; the descriptor, or -1.
int simDemoHoldWorkDir(const std::string& work)
{
    std::string pending = work + "/.owner-new";
    int fd = open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX) != 0 || rename(pending.c_str(), (work + simDemoOwnerFile).c_str()) != 0) {
        close(fd);
        unlink(pending.c_str());
        return -1;
    }
    return fd;
}

void simDemoRemoveLeftoverDirs(const std::string& base)
{
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return;
    std::vector<std::string> ended;
    const std::string prefix = std::string(simDemoDirPrefix) + "-";
    while (const dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // No owner file: made by an older simulator, or a run still setting up.
        int fd = open((base + "/" + name + simDemoOwnerFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            ended.push_back(base + "/" + name);
        close(fd);
    }
    closedir(dir);
    for (const std::string& d : ended) {
        removeTree(d);
        fprintf(stderr, "boardsim demo: removed %s, left by a run that was killed\n", d.c_str());
    }
}
