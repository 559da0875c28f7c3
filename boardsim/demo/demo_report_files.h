// The files the demo writes beside its report: a picture beside each
// Encoder's output WAV (boardsim/demo/demo_plot.h) and, when asked, the
// table of frames (boardsim/demo/demo_frames.h).
#pragma once

#include "boardsim/demo/demo_figures.h"
#include "boardsim/demo/demo_run.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes them; *line is what the report's "files" line says of them (empty:
// nothing to say), and false when one could not be written.
bool simDemoWriteFiles(const SimDemoRun& d, const std::vector<SimDemoEncoderFigures>& figures, double streamedSeconds,
                       unsigned long long captured, uint64_t t0, std::string* line);
