// What the judge knows of one gauge beyond the host contract: the thresholds its
// rules name in the units the host stores (where the module compares a value
// derived from them, so the constant in its code differs), and each handler's
// events with their documented value ranges. They come from the gauge's facts
// file, `<name>.facts.json` beside the module (the build and the release put each
// gauge's file there), or a file named on the command line; a module without one
// is judged by the generic rules alone.
//
//   {
//     "thresholds": [4800, 8192, 16384],
//     "handlers": [
//       // region record 3 (from 1): one event a call, its value from -4096 to 16384
//       {"record": 3, "events": [{"event": "0x1011C", "min": -4096, "max": 16384}], "eventsPerCall": [1, 1]}
//     ]
//   }
//
// Comments (// and /* */) are allowed; an event id is a number or a "0x" string.
// Beside these, an "interface" object declares what the gauge's records are meant
// to hold (interface.h).
#pragma once

#include "judge/interface.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct EventRule {
    std::uint32_t eventId = 0;
    std::int32_t minimum = 0, maximum = 0;
};

struct HandlerRule {
    std::size_t record = 0;          // region record number, from 1
    std::vector<EventRule> events;
    std::size_t minimumEvents = 0, maximumEvents = 0; // events one call posts
};

struct GaugeFacts {
    std::string source;              // the file they came from; empty when there is none
    std::vector<double> thresholds;
    std::vector<HandlerRule> handlers;
    GaugeInterface declared;         // the "interface" object; empty when the file states none

    // The rule for the handler of region record `record` (from 1), or nullptr.
    const HandlerRule* handler(std::size_t record) const;
};

// Reads and checks a facts file; throws ph::Error naming the file and the field.
GaugeFacts loadFacts(const std::string& path);
// The facts file beside the module (`x/name.gau` -> `x/name.facts.json`), or no
// facts when there is none.
GaugeFacts factsBeside(const std::string& modulePath);

} // namespace ph
