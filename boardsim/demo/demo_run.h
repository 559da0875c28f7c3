// One demo run's state, shared by its sequence (boardsim/demo/demo.cpp) and its
// report (boardsim/demo/demo_report.cpp): the options, the working directory
// with the boards, the network namespaces and the units' processes.
#pragma once

#include "boardsim/demo/demo.h"
#include "boardsim/units/netns.h"
#include "boardsim/units/unit_process.h"
#include "boardsim/demo/wake_probe.h"

#include <cstdint>
#include <string>
#include <vector>

// One Encoder: its board, network, processes, logs and output.
struct SimDemoEncoder {
    int number = 1;      // 1 to N, as the fan-out report names it
    std::string board;   // board root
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
    std::string hub;   // the namespace between the units: a fan-out's bridge, the network model
    bool netMade = false;
    SimUnitProcess decDaemon{"Decoder daemon"}, decHw{"Decoder hardware"};
    // The network model's forwarder in the hub, its log and its counts.
    SimUnitProcess network{"network model"};
    // A fan-out bridge's kernel thread (simNetThreadPort): measured, never
    // signalled or reaped, so it stays out of the stop.
    SimUnitProcess bridge{"bridge"};
    std::string networkLog, networkCounts;
    std::vector<SimDemoEncoder> encoders;   // one, or options.encoders of a fan-out run
    std::vector<int16_t> source;
    double streamWall = 0;   // seconds from the capture's start to the stream's end: the processes' streamCpu
    // The machine's own punctuality over the run (boardsim/wake_probe.h),
    // and the priority the units ran at ("SCHED_FIFO 50 (hardware 51)", or
    // why not).
    SimWakeFigures machine;
    std::string unitPriority;
    int interruptedBy = 0;   // the signal that stopped the run early (simStopSignal: SIGINT, SIGTERM, SIGHUP), or 0
    std::vector<std::string> endedEarly;   // "NAME (how it ended)" of each unit that ended before the demo stopped it
};

// The run's phases, each in a file of its own: the working directory
// (boardsim/demo/demo_workdir.cpp), the set-up (boardsim/demo/demo_setup.cpp), the
// stream with its progress (boardsim/demo/demo_stream.cpp), the stop
// (boardsim/demo/demo_stop.cpp); boardsim/demo/demo.cpp checks the options and runs
// them in turn.

// Where a run's directory goes, and what marks it as a live run's: a run
// holds a lock on its directory's owner file while it lives.
inline constexpr const char* simDemoDirPrefix = "boardsim-demo";
inline constexpr const char* simDemoOwnerFile = "/owner";
inline constexpr const char* simDemoNetnsPrefix = "tbdemo-";
std::string simDemoWorkBase();
// Locks WORK/owner; the descriptor, or -1.
int simDemoHoldWorkDir(const std::string& work);
// Removes the directories under `base` that killed runs left.
void simDemoRemoveLeftoverDirs(const std::string& base);

// The Encoders' boards, logs, outputs and addresses, from the options.
void simDemoPlanEncoders(SimDemoRun& d);
// A unit's log on standard error, under a title.
void simDemoPrintLog(const char* title, const std::string& path);
// Makes the boards, stores their peers, makes the network, starts the units
// and begins the capture (at `*started`); 0, or the run's exit status when
// a step failed or the run was interrupted.
int simDemoStartUnits(SimDemoRun& d, uint64_t* started);
// Follows the stream until every captured frame is done with, the deadline
// passes, a unit ends or a signal comes; stops the units and prints the
// report; the run's exit status.
int simDemoStream(SimDemoRun& d, uint64_t started);
// Stops every unit and removes the network namespaces.
void simDemoStopAll(SimDemoRun& d);
