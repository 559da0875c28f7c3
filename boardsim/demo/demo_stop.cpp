#include "boardsim/demo/demo_run.h"

#include <csignal>
#include <vector>

// Each unit in turn (a hardware model before its daemon, so that no frame
// is left half-handled), then the network model and the namespaces.
void simDemoStopAll(SimDemoRun& d)
{
    simUnitStop(&d.decHw, SIGTERM);
    simUnitStop(&d.decDaemon, SIGTERM);
    for (SimDemoEncoder& e : d.encoders) {
        simUnitStop(&e.hw, SIGTERM);
        simUnitStop(&e.daemon, SIGTERM);
        simUnitStop(&e.member, SIGTERM);
    }
    // After the units, so that it passes on all they sent.
    simUnitStop(&d.network, SIGTERM);
    if (d.netMade) {
        if (d.hub.empty())
            simNetRemove(d.decNet, d.encoders[0].net);
        else {
            std::vector<SimNetUnit> units = {d.decNet};
            for (const SimDemoEncoder& e : d.encoders)
                units.push_back(e.net);
            simNetRemoveBridged(d.hub, units);
        }
    }
    d.netMade = false;
}
