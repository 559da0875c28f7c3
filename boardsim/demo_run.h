// One demo run's state, shared by its sequence (boardsim/demo.cpp) and its
// report (boardsim/demo_report.cpp): the options, the working directory
// with the two boards, the network namespaces and the units' processes.
#pragma once

#include "boardsim/demo.h"
#include "boardsim/netns.h"
#include "boardsim/unit_process.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimDemoRun {
    SimDemoOptions options;
    std::string work;
    std::string decoder, encoder;
    SimNetUnit decNet, encNet;
    bool netMade = false;
    SimUnitProcess encDaemon{"Encoder daemon"}, decDaemon{"Decoder daemon"}, encHw{"Encoder hardware"},
        decHw{"Decoder hardware"}, member{"group member"};
    std::vector<int16_t> source;
    std::vector<std::string> endedEarly;   // "NAME (how it ended)" of each unit that ended before the demo stopped it
};
