// A scenario's timeline: what happens to the panel over time (variables set or
// ramped, presses and drags on a gauge, events posted) and what its gauges must
// show or post at given moments. The lines are part of a scenario file
// (draw/scenario.h documents the whole grammar); this file reads them and checks
// what the text alone can tell. What needs the gauges loaded (a point inside the
// gauge, an element of the kind named) is checked by the player (draw/play.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct TimelineAction {
    enum class Kind { set, ramp, click, drag, post };
    Kind kind = Kind::set;
    double time = 0;        // seconds from the start
    double span = 0;        // ramp, drag: seconds it lasts
    std::uint32_t token = 0;                 // set, ramp
    double value = 0, to = 0;                // set: value; ramp: from `value` to `to`
    std::string gauge;                       // click, drag: as written
    std::int32_t x = 0, y = 0, toX = 0, toY = 0; // click, drag: background pixels
    std::uint32_t event = 0;                 // post
    std::int32_t eventValue = 0;             // post
    int line = 0;
};

struct Expectation {
    enum class Kind { image, angle, text, hidden, shown, event };
    Kind kind = Kind::image;
    double time = 0;
    std::string gauge;        // every kind but event
    std::size_t element = 0;  // as `info` numbers them, #0 first in walk order
    double number = 0;        // image: the index; angle: degrees; event: the value
    double within = 0;        // angle: the tolerance in degrees
    bool anyValue = false;    // event: any value posted with it
    std::string text;         // text
    std::uint32_t event = 0;  // event
    int line = 0;
};

struct Timeline {
    std::vector<TimelineAction> actions;    // in file order
    std::vector<Expectation> expectations;  // in file order
    double end = 0;                         // an `end` line's time, or 0
    int endLine = 0;

    bool empty() const { return actions.empty() && expectations.empty() && endLine == 0; }
    // The last moment it names: `end`, or the last step's time (a ramp's or a
    // drag's end included).
    double length() const;
};

// The longest timeline a scenario may hold, in seconds.
inline constexpr double longestTimeline = 3600;

// Reads one scenario line split into words (an `at` line by splitWords of
// base/lines.h with element numbers, so that "#2" is a word) when its first word is "at" or "end";
// returns false for any other keyword. `where` is "FILE:LINE: " and starts every
// ph::Error thrown for a line that is wrong.
bool parseTimelineLine(const std::vector<std::string>& words, const std::string& where, int line,
                       Timeline& timeline);

// Checks the timeline as a whole once every line is read: each gauge it names is
// on the panel (`gauges`: the panel's gauges by name, in panel order; a name
// that appears twice cannot be named), no two ramps of one variable overlap and
// no `set` falls inside a ramp of its variable, and `end` comes after every step.
// `source` is the file name. Throws ph::Error "FILE:LINE: problem".
void checkTimeline(const Timeline& timeline, const std::vector<std::string>& gauges, const std::string& source);

// An expectation's word as the line writes it ("image", "angle", "event", ...).
const char* expectationWord(Expectation::Kind kind);
// A gauge's name as timelines compare them: case ignored, as file names are.
std::string gaugeKey(const std::string& name);

// A time as the messages show it: one decimal ("30.0"), more when the time has
// more ("2.25").
std::string timeText(double seconds);

} // namespace ph
