#include "run/services.h"

#include "run/contract.h"
#include "run/host.h"
#include "read/layout.h"

#include <windows.h>

#include <cstdio>
#include <utility>

namespace ph {

namespace {

// The process's one pointer to its hosts (ActiveHost).
Host* activeHost = nullptr;

[[noreturn]] __attribute__((noinline)) void noActiveHost()
{
    std::fprintf(stderr, "panelhost: a module called a host service while no gauge call was running\n");
    std::fflush(stderr);
    ExitProcess(70);
}

// Every service runs on the hot path of a callback (readVariable at every call of
// some): one test and a call into the host, nothing more.
inline Host& host()
{
    if (!activeHost) [[unlikely]]
        noActiveHost();
    return *activeHost;
}

void __stdcall queryElements(std::uint32_t root) { host().onQueryElements(root); }
void __stdcall installElements(std::uint32_t root, std::uint32_t word) { host().onInstallElements(root, word); }
void __stdcall initializeElements(std::uint32_t root) { host().onInitializeElements(root); }
void __stdcall updateElements(std::uint32_t root) { host().onUpdateElements(root); }
void __stdcall generateElements(std::uint32_t root, std::uint32_t word) { host().onGenerateElements(root, word); }
void __stdcall plotElements(std::uint32_t root) { host().onPlotElements(root); }
void __stdcall killElements(std::uint32_t root) { host().onKillElements(root); }
void __stdcall installMouseRegions(std::uint32_t list, std::uint32_t header, std::uint32_t size)
{
    host().onInstallMouseRegions(list, header, size);
}
void __stdcall registerMouseRegions(std::uint32_t list, std::uint32_t header)
{
    host().onRegisterMouseRegions(list, header);
}
void __stdcall unregisterMouseRegions(std::uint32_t list, std::uint32_t header)
{
    host().onUnregisterMouseRegions(list, header);
}
void __stdcall sendEvent(std::uint32_t eventId, std::int32_t value) { host().onSendEvent(eventId, value); }
void __stdcall readVariable(std::uint32_t record) { host().onReadVariable(record); }

// A slot the host does not offer: its arguments are unknown, so the call cannot
// return; the program stops with the slot's number.
template <std::uint32_t Slot>
void __stdcall unofferedService()
{
    std::fprintf(stderr, "panelhost: the module called host service slot %u, which the host does not offer\n",
                 static_cast<unsigned>(Slot));
    std::fflush(stderr);
    ExitProcess(70);
}

template <std::uint32_t... Slots>
void fillUnoffered(void** table, std::integer_sequence<std::uint32_t, Slots...>)
{
    ((table[Slots] = reinterpret_cast<void*>(&unofferedService<Slots>)), ...);
}

struct Table {
    void* slot[layout::slot::count];
    Table()
    {
        fillUnoffered(slot, std::make_integer_sequence<std::uint32_t, layout::slot::count>{});
        namespace S = layout::slot;
        slot[S::queryElements] = reinterpret_cast<void*>(&queryElements);
        slot[S::installElements] = reinterpret_cast<void*>(&installElements);
        slot[S::initializeElements] = reinterpret_cast<void*>(&initializeElements);
        slot[S::updateElements] = reinterpret_cast<void*>(&updateElements);
        slot[S::generateElements] = reinterpret_cast<void*>(&generateElements);
        slot[S::plotElements] = reinterpret_cast<void*>(&plotElements);
        slot[S::killElements] = reinterpret_cast<void*>(&killElements);
        slot[S::installMouseRegions] = reinterpret_cast<void*>(&installMouseRegions);
        slot[S::registerMouseRegions] = reinterpret_cast<void*>(&registerMouseRegions);
        slot[S::unregisterMouseRegions] = reinterpret_cast<void*>(&unregisterMouseRegions);
        slot[S::sendEvent] = reinterpret_cast<void*>(&sendEvent);
        slot[S::readVariable] = reinterpret_cast<void*>(&readVariable);
        // A module that writes the table is caught after its call and the table put back.
        guardServiceTable(slot, layout::slot::count);
    }
};

} // namespace

void** serviceTable()
{
    static Table table;
    return table.slot;
}

ActiveHost::ActiveHost(Host& host) : previous_(activeHost)
{
    activeHost = &host;
}

ActiveHost::~ActiveHost()
{
    activeHost = previous_;
}

Host* ActiveHost::current()
{
    return activeHost;
}

} // namespace ph
