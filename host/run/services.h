// The host's service table: 41 entry points in the host's stdcall convention. The
// twelve services that gauges call forward to the active Host; every other slot
// stops the program with a message naming the slot.
#pragma once

#include <cstdint>

namespace ph {

class Host;

// The shared table (the same for every Host of the process).
void** serviceTable();

// The Host that module code is running under; set around every call into a module.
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
