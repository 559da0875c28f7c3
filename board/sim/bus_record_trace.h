// How a bridge request shows in the bus trace, and what both bridge drivers
// refuse before a request reaches a chip.
#pragma once

#include "board/bus_bridge_device.h"

#include <string>
#include <string_view>

// The record's head: "write chip 20 reg 0A len 01 rsv 00".
std::string simBusRecordHead(const char* command, const BusRecord& rec);

// Admits a bridge request: the record, its trace text (head, and the bytes
// going out for a write) in `text`. A null record, an unknown request, a
// length beyond the record's data and a fault switch are refused: null, with
// errno set and the refusal in the trace.
BusRecord* simBridgeAdmit(std::string_view node, unsigned long request, void* arg, std::string* text);

// Refuses an admitted request with `error`: traced, errno set, -1.
int simBridgeRefuse(std::string_view node, const std::string& text, int error);
