// How a bridge request shows in the bus trace: the record's head, then the
// data bytes that went out and those the driver left in the record.
#pragma once

#include "chips/bus_bridge.h"

#include <cstdio>
#include <string>

inline std::string simBusRecordHead(const char* command, const BusRecord& rec)
{
    char head[64];
    snprintf(head, sizeof head, "%s chip %02X reg %02X len %02X rsv %02X", command, rec.chip, rec.reg, rec.length,
             rec.reserved);
    return head;
}
