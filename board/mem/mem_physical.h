// The memory board's physical memory: one zeroed 4 GiB anonymous memory
// file, made at the first mapping and shared by every mapping after it.
#pragma once

// Drops it: the next mapping gets new, zeroed memory. The caller holds memBoardLock.
void memPhysicalClear();
