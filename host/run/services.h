// The host's service table: 41 entry points in the host's stdcall convention. The
// twelve services that gauges call forward to the active Host; every other slot
// stops the program with a message naming the slot.
#pragma once

#include <cstdint>

namespace ph {

class Host;

// The shared table (the same for every Host of the process).
void** serviceTable();

// The Host that module code is running under; set around every call into a module
// (Host::guardedCall). Module code calls the service table with no context
// argument, so this is how an entry finds its host: the one pointer the process
// keeps for its hosts, everything else travels with each host. It is not
// thread-local: module code calls services on the thread the host called it on,
// and this toolchain's thread-local storage is emulated, a runtime call at every
// access, which readVariable (called at every callback call by some gauges) would
// pay at every call.
class ActiveHost {
public:
    explicit ActiveHost(Host& host);
    ~ActiveHost();
    ActiveHost(const ActiveHost&) = delete;
    ActiveHost& operator=(const ActiveHost&) = delete;
    static Host* current();

private:
    Host* previous_;
};

} // namespace ph
