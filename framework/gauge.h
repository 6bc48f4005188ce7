// What a gauge's source includes: the host records, the truncation helpers, the
// two host services a gauge calls itself, and the one macro that names the
// gauge's parts for the shared module skeleton.
#pragma once

#include "host_records.h"
#include "truncate.h"

// The module's gauge header, defined once by the framework. Every element record
// points to it.
extern GaugeHeader gaugeHeader;

// Defined by each gauge through GAUGE_MODULE.
extern const char gaugeName[];
extern ElementList gaugeElementList[];
extern MouseRegion* const gaugeMouseRegions;

// The module's exported handshake record; the host writes its service table
// there before any routine runs and may replace it at any time.
extern "C" ImportTableRecord ImportTable;

namespace host {

// Asks the host to refresh a stand-alone variable record; callbacks only. Inline,
// so a callback that reads a record at every call reaches the host's service with
// one indirect call, through the table as it stands at that moment.
inline void readVariable(VariableRecord& record)
{
    using ReadVariableService = void(__stdcall*)(VariableRecord* record);
    void* entry = ImportTable.services->slot[static_cast<std::uint32_t>(HostService::readVariable)];
    reinterpret_cast<ReadVariableService>(entry)(&record);
}

// Posts a simulator event; mouse handlers only.
void sendEvent(std::uint32_t eventId, std::int32_t value);

} // namespace host

// Names the gauge's parts for the module skeleton: its name, the root element
// (the background) and its mouse region list.
#define GAUGE_MODULE(name, rootElement, mouseRegions)                       \
    const char gaugeName[] = name;                                        \
    ElementList gaugeElementList[] = {&(rootElement).header, nullptr};    \
    MouseRegion* const gaugeMouseRegions = (mouseRegions)
