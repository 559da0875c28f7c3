// The demo's report: what crossed the link, its latency, the output against
// the input and the daemons' CPU, printed from the figures read of the
// boards' files (boardsim/demo/demo_figures.h) and tallied
// (boardsim/demo/demo_tally.h), with the files beside it
// (boardsim/demo/demo_report_files.h).
#pragma once

#include "boardsim/demo/demo_figures.h"
#include "boardsim/demo/demo_run.h"
#include "boardsim/demo/demo_tally.h"

// Prints the report of a run whose units have all stopped; 0 when it
// passed, 1 when it failed, and for a run a signal interrupted the shell's
// status for it (simDemoInterruptedStatus) whatever streamed until then.
int simDemoReport(const SimDemoRun& d, double streamedSeconds);

// 128 + the signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
inline int simDemoInterruptedStatus(int sig) { return 128 + sig; }
