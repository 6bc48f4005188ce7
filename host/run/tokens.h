// Which simulator variables a gauge reads: the variables of its elements, and the
// records it refreshes itself through the host's readVariable service, found by
// running the gauge (one update, element by element, under the host's guards)
// and watching the service calls. Used by `tokens`, `info` and the warnings about
// variables no loaded gauge reads.
#pragma once

#include "run/host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct TokenRead {
    std::uint32_t token = 0;
    std::string gauge;          // the gauge header's name
    int element = -1;           // the element whose variable it is, or whose callback
                                // refreshed the record; -1: a gauge routine did
    std::string elementKind;    // "needle", "icon", ...; "" for a gauge routine
    bool throughService = false; // refreshed with readVariable, not an element's variable
    std::uint32_t record = 0;   // the variable record's address
};

// Every token `host` reads, in element order: its elements' variables first within
// an element, then the records its callback refreshed. Installs, initializes and
// updates the gauge when it is not installed yet. A record read twice is listed once.
std::vector<TokenRead> tokensRead(Host& host);

// The tokens among `tokens` that no read in `reads` names.
std::vector<std::uint32_t> tokensNobodyReads(const std::vector<std::uint32_t>& tokens,
                                             const std::vector<TokenRead>& reads);

// "element #3 (icon)", or "a gauge routine".
std::string readerText(const TokenRead& read);

} // namespace ph
