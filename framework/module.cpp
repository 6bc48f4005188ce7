// The module skeleton every gauge shares: the two exported records, the gauge
// header, the entry point and the seven gauge routines. Each routine fetches the
// host's service table from ImportTable at the moment of the call, because the
// host may replace it at any time.
#include "gauge.h"

#include <windows.h>

namespace {

template <typename Function>
Function service(HostService slot)
{
    void* entry = ImportTable.services->slot[static_cast<std::uint32_t>(slot)];
    return reinterpret_cast<Function>(entry);
}

using RootService = void(__stdcall*)(ElementHeader* root);
using RootWordService = void(__stdcall*)(ElementHeader* root, std::uint32_t word);
using RegionService = void(__stdcall*)(MouseRegion* regions, GaugeHeader* header);
using InstallRegionService = void(__stdcall*)(MouseRegion* regions, GaugeHeader* header, std::int32_t* size);
using SendEventService = void(__stdcall*)(std::uint32_t eventId, std::int32_t value);

ElementHeader* root()
{
    return gaugeElementList[0];
}

void __stdcall moduleInit() {}
void __stdcall moduleDeinit() {}

void __stdcall gaugeQuery()
{
    service<RootService>(HostService::queryElements)(root());
}

void __stdcall gaugeInstall(std::uint32_t installWord)
{
    service<RootWordService>(HostService::installElements)(root(), installWord);
    // Only now has the host stored the background's image record in the root.
    HostImageRecord* background = reinterpret_cast<StaticImageElement*>(root())->imageWord;
    service<InstallRegionService>(HostService::installMouseRegions)(
        gaugeMouseRegions, &gaugeHeader, &background->width);
    service<RegionService>(HostService::registerMouseRegions)(gaugeMouseRegions, &gaugeHeader);
}

void __stdcall gaugeInitialize()
{
    service<RootService>(HostService::initializeElements)(root());
}

void __stdcall gaugeUpdate()
{
    service<RootService>(HostService::updateElements)(root());
}

void __stdcall gaugeGenerate(std::uint32_t generateWord)
{
    service<RootWordService>(HostService::generateElements)(root(), generateWord);
}

void __stdcall gaugeDraw()
{
    service<RootService>(HostService::plotElements)(root());
}

void __stdcall gaugeKill()
{
    service<RegionService>(HostService::unregisterMouseRegions)(gaugeMouseRegions, &gaugeHeader);
    service<RootService>(HostService::killElements)(root());
}

} // namespace

extern "C" {

ImportTableRecord ImportTable = {
    .identifier = importTableIdentifier,
    .services = nullptr,
    .reserved = {0, 0},
};

ModuleLinkage Linkage = {
    .linkageId = linkageIdentifier,
    .moduleInit = moduleInit,
    .moduleDeinit = moduleDeinit,
    .reserved = {0, 0, 0},
    .gaugeHeader = &gaugeHeader,
    .reservedPointer = nullptr,
};

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

} // extern "C"

GaugeHeader gaugeHeader = {
    .version = gaugeHeaderVersion,
    .name = gaugeName,
    .elementList = gaugeElementList,
    .query = gaugeQuery,
    .install = gaugeInstall,
    .initialize = gaugeInitialize,
    .update = gaugeUpdate,
    .generate = gaugeGenerate,
    .draw = gaugeDraw,
    .kill = gaugeKill,
    .reserved = 0,
    .firstSizeField = 100,
    .secondSizeField = 0,
    .hostWords = {},
};

void host::sendEvent(std::uint32_t eventId, std::int32_t value)
{
    service<SendEventService>(HostService::sendEvent)(eventId, value);
}
