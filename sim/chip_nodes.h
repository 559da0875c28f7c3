// The chip nodes that the board's kernel provides.
#pragma once

// Makes the nodes (placeholder files, recorded as character devices) on the attached board.
int simCreateChipNodes();
