// One demo run's state, shared by its sequence (boardsim/demo.cpp) and its
// report (boardsim/demo_report.cpp): the options, the working directory
// with the boards, the network namespaces and the units' processes.
#pragma once

#include "boardsim/demo.h"
#include "boardsim/netns.h"
#include "boardsim/unit_process.h"
#include "boardsim/wake_probe.h"

#include <cstdint>
#include <string>
#include <vector>

// One Encoder: its board, network, processes, logs and output.
struct SimDemoEncoder {
    int number = 1;               // 1 to N, as the fan-out report names it
    std::string board;            // board root
    SimNetUnit net;
    std::string outWav;
    std::string daemonLog, hwLog, memberLog;
    SimUnitProcess daemon{"Encoder daemon"}, hw{"Encoder hardware"}, member{"group member"};
};

struct SimDemoRun {
    SimDemoOptions options;
    std::string work;
    std::string decoder;
    SimNetUnit decNet;
    std::string hub;              // the bridge's namespace of a fan-out run
    bool netMade = false;
    SimUnitProcess decDaemon{"Decoder daemon"}, decHw{"Decoder hardware"};
    std::vector<SimDemoEncoder> encoders;   // one, or options.encoders of a fan-out run
    std::vector<int16_t> source;
    double streamWall = 0;   // seconds from the capture's start to the stream's end: the processes' streamCpu
    // The machine's own punctuality over the run (boardsim/wake_probe.h),
    // and the priority the units ran at ("SCHED_FIFO 50 (hardware 51)", or
    // why not).
    SimWakeFigures machine;
    std::string unitPriority;
    int interruptedBy = 0;   // the signal that stopped the run early (SIGINT, SIGTERM), or 0
    std::vector<std::string> endedEarly;   // "NAME (how it ended)" of each unit that ended before the demo stopped it
};
