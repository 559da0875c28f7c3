// The simulated board: a directory, its board root, in which every fixed
// path of the board resolves. Only programs and tests linked with the sim
// backend see this header; the system's code never does. Each part is in a
// header of its own; this one gathers them for the simulator's users.
#pragma once

#include "board/sim/board_root.h"
#include "board/sim/fault_switches.h"
#include "board/sim/fpga_bank2.h"
#include "board/sim/node_records.h"
#include "board/sim/power_cut.h"
#include "board/sim/shell_rewrite.h"
#include "board/sim/wait_clock.h"
#include "board/sim/wall_clock.h"
