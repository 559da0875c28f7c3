#include "board/sim/power_cut.h"

#include <unistd.h>

namespace {

int powerCutCountdown = 0;

} // namespace

void simCutPowerAtStep(int step) { powerCutCountdown = step; }

bool simPowerCutNow()
{
    return powerCutCountdown > 0 && --powerCutCountdown == 0;
}

void simPowerCut() { ::_exit(simPowerCutStatus); }
