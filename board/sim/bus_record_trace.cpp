/*
 * Turns a bridge request into a checked record and its trace text, or into a traced refusal.
 * Admission builds the text first, then asks the fault switches, then checks the length, so
 * whichever step refuses, the trace shows the whole request. The text goes back to the caller, who
 * can pass it on to simBridgeRefuse if the request fails later.
 */
#include "board/sim/bus_record_trace.h"

#include "board/sim/bus_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

std::string simBusRecordHead(const char* command, const BusRecord& rec)
{
    char head[64];
    snprintf(head, sizeof head, "%s chip %02X reg %02X len %02X rsv %02X", command, rec.chip, rec.reg, rec.length,
             rec.reserved);
    return head;
}

int simBridgeRefuse(std::string_view node, const std::string& text, int error)
{
    simTrace(node, text + " refused: " + strerror(error));
    errno = error;
    return -1;
}

BusRecord* simBridgeAdmit(std::string_view node, unsigned long request, void* arg, std::string* text)
{
    if (!arg) {
        errno = EFAULT;
        return nullptr;
    }
    auto* rec = static_cast<BusRecord*>(arg);
    if (request == BUS_CMD_WRITE) {
        // The length is not checked until further down, so the span is cut to the data array: an
        // overlong write is traced without reading past the record.
        std::span<const uint8_t> out(rec->data, std::min<size_t>(rec->length, busRecordDataBytes));
        *text = simBusRecordHead("write", *rec) + " out " + simHexBytes(out);
        if (simRequestRefused(node, "write", *text))
            return nullptr;
    } else if (request == BUS_CMD_READ) {
        *text = simBusRecordHead("read", *rec);
        if (simRequestRefused(node, "read", *text))
            return nullptr;
    } else {
        *text = "request " + std::to_string(request);
        simBridgeRefuse(node, *text, ENOTTY);
        return nullptr;
    }
    if (rec->length > busRecordDataBytes) {
        simBridgeRefuse(node, *text, EINVAL);
        return nullptr;
    }
    return rec;
}
