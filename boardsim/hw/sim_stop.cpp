/*
 * The handler only stores the signal's number, which is never 0, so a nonzero flag means stop.
 */
#include "boardsim/hw/sim_stop.h"

volatile sig_atomic_t simStopSignal = 0;

namespace {

void onStop(int sig) { simStopSignal = sig; }

}   // namespace

void simCatchStop(bool hangUp)
{
    // Zeroed flags leave SA_RESTART out.
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (hangUp)
        sigaction(SIGHUP, &sa, nullptr);
}
