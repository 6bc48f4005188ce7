/*
 * Parses a scenario's `at` and `end` lines into a Timeline and checks the whole timeline once
 * every line is in. parseTimelineLine receives a line's words from the scenario parser and returns
 * false for a keyword it does not own. Otherwise it appends a TimelineAction or an Expectation
 * stamped with its time and line number, or throws an Error that starts with `where`. The small
 * number parsers accept text only when strtod, strtol, strtoll or strtoul consume all of it.
 * checkTimeline, called by parseScenario after the last line when the panel's gauges are known,
 * matches gauge names regardless of case. It also rejects overlapping ramps of one variable, sets
 * made inside a ramp, and steps past an `end` line.
 */
#include "draw/timeline.h"

#include "base/error.h"
#include "base/suggest.h"
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

namespace ph {

namespace {

// A number of seconds: finite, from `low` (inclusive unless `aboveLow`) to the
// longest timeline.
double seconds(const std::string& text, const char* what, const std::string& where, bool aboveLow = false)
{
    // strtod must consume the whole text and give a finite value. That value must not be negative
    // or above longestTimeline, and must not be 0 when `aboveLow` is set, as for a span.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const bool number = !text.empty() && *end == '\0' && std::isfinite(value);
    if (!number || value < 0 || (aboveLow && value == 0) || value > longestTimeline)
        throw Error(where + what + " \"" + text + "\" is not a number of seconds " +
                    (aboveLow ? "above 0" : "from 0") + " to " + shortNumber(longestTimeline));
    return value;
}

double finiteNumber(const std::string& text, const char* what, const std::string& where)
{
    char* end = nullptr;
    // Unlike `seconds`, any finite value is allowed, negatives included; NaN and the infinities
    // throw.
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw Error(where + what + " \"" + text + "\" is not a number");
    return value;
}

std::int32_t int32Number(const std::string& text, const char* what, const std::string& where)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and a leading-0 octal ("010" is 8). The value is read as long
    // long, and values outside int32 range throw.
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw Error(where + what + " \"" + text + "\" is not a whole number from -2147483648 to 2147483647");
    return static_cast<std::int32_t>(value);
}

// A point of a gauge in its background pixels.
std::int32_t pixel(const std::string& text, const char* what, const std::string& where)
{
    char* end = nullptr;
    errno = 0;
    // Same rule as a scenario's pixel numbers: whole decimal pixels from -100000 to 100000.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -100000 || value > 100000)
        throw Error(where + what + " \"" + text + "\" is not a whole number of pixels");
    return static_cast<std::int32_t>(value);
}

std::uint32_t token(const std::string& text, const std::string& where)
{
    try {
        return parseToken(text);
    } catch (const Error& error) {
        // parseToken's message is rethrown with this line's location in front.
        throw Error(where + error.what());
    }
}

// "#2": an element as `info` numbers it.
std::size_t elementNumber(const std::string& text, const std::string& where)
{
    char* end = nullptr;
    errno = 0;
    // strtoul runs only when '#' is followed at once by a digit. Otherwise end stays null and the
    // check below rejects the text, so "#", "# 2" and "#-1" all throw.
    const unsigned long value = text.size() > 1 && text[0] == '#' && std::isdigit(static_cast<unsigned char>(text[1]))
                                    ? std::strtoul(text.c_str() + 1, &end, 10)
                                    : 0;
    if (!end || *end != '\0' || errno == ERANGE || value > 100000)
        throw Error(where + "\"" + text + "\" is not an element number such as #2 (as panelhost info numbers them)");
    return value;
}

// The word after `over` at words[at]: the span of a ramp or a drag.
double span(const std::vector<std::string>& w, std::size_t at, const char* usage, const std::string& where)
{
    // `over` must sit at words[at] with exactly one word after it. The span goes through `seconds`
    // with aboveLow set, so a span of 0 is refused.
    if (w.size() != at + 2 || w[at] != "over")
        throw Error(where + "expected \"" + usage + "\"");
    return seconds(w[at + 1], "span", where, true);
}

Expectation expectation(const std::vector<std::string>& w, const std::string& where)
{
    // w: at TIME expect ...
    Expectation e;
    // A fourth word "event" selects the event form before any gauge form is tried.
    if (w.size() >= 4 && w[3] == "event") {
        if (w.size() != 5 && w.size() != 6)
            throw Error(where + "expected \"at TIME expect event EVENT [VALUE]\"");
        e.kind = Expectation::Kind::event;
        e.event = token(w[4], where);
        // With no VALUE given, anyValue is set and `number` is left alone.
        e.anyValue = w.size() == 5;
        if (!e.anyValue)
            e.number = int32Number(w[5], "event value", where);
        return e;
    }
    if (w.size() < 6)
        throw Error(where + "expected \"at TIME expect GAUGE #N image|angle|text|hidden|shown ...\" or "
                            "\"at TIME expect event EVENT [VALUE]\"");
    e.gauge = w[3];
    e.element = elementNumber(w[4], where);
    const std::string& what = w[5];
    if (what == "image") {
        if (w.size() != 7)
            throw Error(where + "expected \"at TIME expect GAUGE #N image INDEX\"");
        e.kind = Expectation::Kind::image;
        e.number = int32Number(w[6], "image index", where);
    } else if (what == "angle") {
        // The angle form is exactly nine words: at T expect GAUGE #N angle D within TOL.
        if (w.size() != 9 || w[7] != "within")
            throw Error(where + "expected \"at TIME expect GAUGE #N angle DEGREES within DEGREES\"");
        e.kind = Expectation::Kind::angle;
        e.number = finiteNumber(w[6], "angle", where);
        e.within = finiteNumber(w[8], "tolerance", where);
        // The tolerance must be at least 0 and below 180; 180 itself is refused.
        if (e.within < 0 || e.within >= 180)
            throw Error(where + "tolerance \"" + w[8] + "\" must be from 0 to below 180 degrees");
    } else if (what == "text") {
        if (w.size() != 7)
            throw Error(where + "expected \"at TIME expect GAUGE #N text \\\"TEXT\\\"\"");
        e.kind = Expectation::Kind::text;
        e.text = w[6];
    } else if (what == "hidden" || what == "shown") {
        if (w.size() != 6)
            throw Error(where + "expected \"at TIME expect GAUGE #N " + what + "\" and nothing after it");
        e.kind = what == "hidden" ? Expectation::Kind::hidden : Expectation::Kind::shown;
    } else {
        // didYouMean appends a suggestion from the five kinds this branch knows.
        throw Error(where + "unknown expectation \"" + what + "\" (image, angle, text, hidden, shown" +
                    didYouMean(what, {"image", "angle", "text", "hidden", "shown"}) + ")");
    }
    return e;
}

} // namespace

double Timeline::length() const
{
    // The length is the latest of `end`, every action's finish (time plus span) and every
    // expectation's time: a ramp at 2 over 3 s, and no other steps, gives 5 when `end` is no
    // later.
    double last = end;
    for (const TimelineAction& a : actions)
        last = std::max(last, a.time + a.span);
    for (const Expectation& e : expectations)
        last = std::max(last, e.time);
    return last;
}

bool parseTimelineLine(const std::vector<std::string>& w, const std::string& where, int line, Timeline& timeline)
{
    if (w.empty())
        return false;
    if (w[0] == "end") {
        if (w.size() != 2)
            throw Error(where + "expected \"end SECONDS\"");
        // endLine stays 0 until an `end` line is read, so a nonzero value marks a second one.
        if (timeline.endLine != 0)
            throw Error(where + "a second \"end\" line (the first is line " + std::to_string(timeline.endLine) + ")");
        timeline.end = seconds(w[1], "end", where);
        timeline.endLine = line;
        return true;
    }
    if (w[0] != "at")
        return false;
    if (w.size() < 3)
        throw Error(where + "expected \"at TIME set|ramp|click|drag|post|expect ...\"");
    const double time = seconds(w[1], "time", where);
    const std::string& verb = w[2];
    // An expectation needs no end-time check against longestTimeline, because its time already
    // passed through `seconds`.
    if (verb == "expect") {
        Expectation e = expectation(w, where);
        e.time = time;
        e.line = line;
        timeline.expectations.push_back(std::move(e));
        return true;
    }
    TimelineAction a;
    a.time = time;
    a.line = line;
    if (verb == "set") {
        if (w.size() != 5)
            throw Error(where + "expected \"at TIME set TOKEN VALUE\"");
        a.kind = TimelineAction::Kind::set;
        a.token = token(w[3], where);
        // Any value a variable can hold, as the scenario's own `set` lines take
        // (NaN and the infinities included); a ramp's ends are finite.
        try {
            a.value = parseValue(w[4]);
        } catch (const Error& error) {
            throw Error(where + error.what());
        }
    } else if (verb == "ramp") {
        // For a ramp, `value` holds FROM and `to` holds TO.
        const char* usage = "at TIME ramp TOKEN FROM TO over SECONDS";
        if (w.size() != 8)
            throw Error(where + "expected \"" + usage + "\"");
        a.kind = TimelineAction::Kind::ramp;
        a.token = token(w[3], where);
        a.value = finiteNumber(w[4], "value", where);
        a.to = finiteNumber(w[5], "value", where);
        a.span = span(w, 6, usage, where);
    } else if (verb == "click") {
        if (w.size() != 6)
            throw Error(where + "expected \"at TIME click GAUGE X Y\"");
        a.kind = TimelineAction::Kind::click;
        a.gauge = w[3];
        a.x = pixel(w[4], "x", where);
        a.y = pixel(w[5], "y", where);
    } else if (verb == "drag") {
        const char* usage = "at TIME drag GAUGE X Y TO_X TO_Y over SECONDS";
        if (w.size() != 10)
            throw Error(where + "expected \"" + usage + "\"");
        a.kind = TimelineAction::Kind::drag;
        a.gauge = w[3];
        a.x = pixel(w[4], "x", where);
        a.y = pixel(w[5], "y", where);
        a.toX = pixel(w[6], "x", where);
        a.toY = pixel(w[7], "y", where);
        a.span = span(w, 8, usage, where);
    } else if (verb == "post") {
        if (w.size() != 4 && w.size() != 5)
            throw Error(where + "expected \"at TIME post EVENT [VALUE]\"");
        a.kind = TimelineAction::Kind::post;
        a.event = token(w[3], where);
        // With no VALUE word, eventValue is left at its default.
        if (w.size() == 5)
            a.eventValue = int32Number(w[4], "event value", where);
    } else {
        throw Error(where + "unknown step \"" + verb + "\" (set, ramp, click, drag, post, expect" +
                    didYouMean(verb, {"set", "ramp", "click", "drag", "post", "expect"}) + ")");
    }
    // Each time and each span fits longestTimeline on its own, but their sum can still exceed it.
    if (a.time + a.span > longestTimeline)
        throw Error(where + "the step ends at " + timeText(a.time + a.span) + " s, past the longest timeline (" +
                    shortNumber(longestTimeline) + " s)");
    timeline.actions.push_back(std::move(a));
    return true;
}

void checkTimeline(const Timeline& timeline, const std::vector<std::string>& gauges, const std::string& source)
{
    auto where = [&](int line) { return source + ":" + std::to_string(line) + ": "; };
    // Names are counted by their lower-case key, so "Dial" and "dial" count as the same gauge, and
    // a count above 1 makes the name ambiguous.
    std::map<std::string, int> count;
    for (const std::string& g : gauges)
        ++count[gaugeKey(g)];
    auto checkGauge = [&](const std::string& name, int line) {
        const auto it = count.find(gaugeKey(name));
        if (it == count.end())
            throw Error(where(line) + "gauge \"" + name + "\" is not on the panel" + didYouMean(name, gauges));
        if (it->second > 1)
            throw Error(where(line) + "gauge \"" + name +
                        "\" names more than one gauge of the panel (modules of the same file name)");
    };
    for (const TimelineAction& a : timeline.actions)
        if (a.kind == TimelineAction::Kind::click || a.kind == TimelineAction::Kind::drag)
            checkGauge(a.gauge, a.line);
    for (const Expectation& e : timeline.expectations)
        if (e.kind != Expectation::Kind::event)
            checkGauge(e.gauge, e.line);
    // A variable is ramped by one line at a time, and set by none while it ramps.
    for (std::size_t i = 0; i < timeline.actions.size(); ++i) {
        const TimelineAction& a = timeline.actions[i];
        if (a.kind != TimelineAction::Kind::ramp)
            continue;
        for (std::size_t j = 0; j < timeline.actions.size(); ++j) {
            const TimelineAction& b = timeline.actions[j];
            if (j == i || b.token != a.token)
                continue;
            // Half-open intervals are tested for overlap. A ramp at 0 over 5 and one at 4 over 2
            // clash, since 4 < 5 and 0 < 6, while one starting at 5 does not. j > i reports each
            // pair once, at the later line.
            if (b.kind == TimelineAction::Kind::ramp && j > i && b.time < a.time + a.span && a.time < b.time + b.span)
                throw Error(where(b.line) + "the ramp of " + formatToken(b.token) + " from " + timeText(b.time) +
                            " to " + timeText(b.time + b.span) + " s overlaps the one of line " +
                            std::to_string(a.line) + " (" + timeText(a.time) + " to " + timeText(a.time + a.span) +
                            " s)");
            // The comparisons are strict, so a set at a ramp's very start or end is allowed: for a
            // ramp at 2 over 3, a set at 2 or 5 passes and a set at 3 throws.
            if (b.kind == TimelineAction::Kind::set && b.time > a.time && b.time < a.time + a.span)
                throw Error(where(b.line) + "sets " + formatToken(b.token) + " at " + timeText(b.time) +
                            " s while line " + std::to_string(a.line) + " ramps it (" + timeText(a.time) + " to " +
                            timeText(a.time + a.span) + " s)");
        }
    }
    // Without an `end` line the timeline simply ends with its last step, so there is nothing to
    // check.
    if (timeline.endLine != 0) {
        for (const TimelineAction& a : timeline.actions)
            if (a.time + a.span > timeline.end)
                throw Error(where(a.line) + "the step ends at " + timeText(a.time + a.span) + " s, after \"end " +
                            timeText(timeline.end) + "\" (line " + std::to_string(timeline.endLine) + ")");
        for (const Expectation& e : timeline.expectations)
            if (e.time > timeline.end)
                throw Error(where(e.line) + "the expectation at " + timeText(e.time) + " s comes after \"end " +
                            timeText(timeline.end) + "\" (line " + std::to_string(timeline.endLine) + ")");
    }
}

const char* expectationWord(Expectation::Kind kind)
{
    switch (kind) {
    case Expectation::Kind::image: return "image";
    case Expectation::Kind::angle: return "angle";
    case Expectation::Kind::text: return "text";
    case Expectation::Kind::hidden: return "hidden";
    case Expectation::Kind::shown: return "shown";
    case Expectation::Kind::event: return "event";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}

std::string gaugeKey(const std::string& name)
{
    std::string key = name;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::string timeText(double seconds)
{
    char text[40];
    // One decimal is kept when it reads back exactly: 2.5 gives "2.5", but 0.25 would print "0.3",
    // which reads back differently, so shortNumber formats it instead.
    std::snprintf(text, sizeof text, "%.1f", seconds);
    if (std::strtod(text, nullptr) == seconds)
        return text;
    return shortNumber(seconds);
}

} // namespace ph
