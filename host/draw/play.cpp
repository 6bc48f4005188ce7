/*
 * Player plays a scenario's timeline on a panel one frame at a time. The constructor resolves each
 * click or drag action and each element expectation to a panel gauge index once. It checks their
 * points, regions and element kinds, and keeps the results in vectors that line up with the
 * timeline's actions and expectations. step() plays frame played_ in a fixed order: ramps, then
 * the actions of that frame, then drags under way, then a panel update, then the frame's
 * expectations. Those expectations are judged from the events the presses and drags posted and
 * from the gauges' outcomes. frameOf decides which frame every step and expectation falls in, so
 * all of them agree.
 */
#include "draw/play.h"

#include "base/error.h"
#include "base/text.h"
#include "draw/geometry.h"
#include "draw/render.h"
#include "read/layout.h"

#include <truncate.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace ph {

namespace L = layout;

namespace {

// The element kind an expectation reads, or -1 for any.
std::int32_t elementKind(Expectation::Kind kind)
{
    // Hidden, shown and event expectations get -1, so the constructor checks no element kind for
    // them.
    switch (kind) {
    case Expectation::Kind::image: return L::kind::icon;
    case Expectation::Kind::angle: return L::kind::needle;
    case Expectation::Kind::text: return L::kind::string;
    default: return -1;
    }
}

// "an icon", "a static image": an element kind in a sentence.
std::string elementWord(std::int32_t kind)
{
    if (kind == L::kind::staticImage)
        return "a static image";
    if (kind == L::kind::icon)
        return "an icon";
    return std::string("a ") + kindName(kind);
}

// Used for both the expected and the found side of an event verdict, so the two read alike.
std::string eventText(std::uint32_t eventId, std::int32_t value)
{
    return hex(eventId) + " " + std::to_string(value);
}

} // namespace

double needleDegrees(const Element& needle, double value)
{
    // needleDirection is taken in radians here; adding 90 turns it a quarter, so a direction of
    // -90 degrees comes out as 0 and 180 as 270.
    double degrees = needleDirection(needle, value) * 180 / std::numbers::pi + 90;
    // fmod keeps the sign, so a negative result is brought up by 360; a tiny negative can round to
    // exactly 360, which the return maps to 0.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360;
    return degrees >= 360 ? 0 : degrees;
}

const std::string Player::where(int line) const
{
    return panel_.scenario().source + ":" + std::to_string(line) + ": ";
}

Player::Player(Panel& panel, double fps) : panel_(panel), timeline_(panel.scenario().timeline), fps_(fps)
{
    // Written negated so that NaN is refused as well as zero and negatives.
    if (!(fps > 0))
        throw Error("the frame rate must be above 0");
    // Frames 0 to frameOf(length) inclusive: a 1.5 s timeline at 10 fps gives frameOf 15, so 16
    // frames.
    frames_ = frameOf(timeline_.length()) + 1;
    // Names are compared by gaugeKey, and the first gauge on the panel that matches is taken.
    auto gaugeIndex = [&](const std::string& name) {
        for (std::size_t i = 0; i < panel_.size(); ++i)
            if (gaugeKey(scenarioGaugeName(panel_.placement(i))) == gaugeKey(name))
                return i;
        // The scenario's own check names what is not on the panel.
        throw Error("gauge \"" + name + "\" is not on the panel");
    };
    // Every action gets a slot in both vectors so that step can index them by action number;
    // actions other than clicks and drags keep 0.
    for (const TimelineAction& a : timeline_.actions) {
        actionGauge_.push_back(0);
        dragRegion_.push_back(0);
        if (a.kind != TimelineAction::Kind::click && a.kind != TimelineAction::Kind::drag)
            continue;
        const std::size_t g = gaugeIndex(a.gauge);
        actionGauge_.back() = g;
        Gauge& gauge = panel_.gauge(g);
        // A dead gauge's point and region are not checked; the press is still played and the gauge
        // handles it.
        if (gauge.dead())
            continue;
        // Size at scale 1: action points are in the gauge's own background pixels, not panel
        // pixels.
        const int width = panel_.renderer(g).width(1), height = panel_.renderer(g).height(1);
        const std::string size = " (its background is " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels)";
        // A drag's start and end must both lie inside; a click has only its start checked.
        for (const auto& [x, y] : {std::pair{a.x, a.y}, std::pair{a.toX, a.toY}}) {
            if (x < 0 || y < 0 || x >= width || y >= height)
                throw Error(where(a.line) + pointText(x, y) + " is outside " + a.gauge + size);
            if (a.kind == TimelineAction::Kind::click)
                break;
        }
        // Only the starting point must hit a region; a drag's path is not checked.
        const Hit hit = panel_.hit(Panel::Spot{g, a.x, a.y});
        const std::string point = pointText(a.x, a.y) + " on " + a.gauge;
        if (!hit.child)
            throw Error(where(a.line) + point + " is on no region that takes a press (panelhost render " + a.gauge +
                        " --regions shows them)");
        if (a.kind == TimelineAction::Kind::drag) {
            if (!hit.child->handler || !(hit.child->mouseFlags & L::mouseFlag::drag))
                throw Error(where(a.line) + point + " is on region " + std::to_string(hit.child->index + 1) +
                            ", which does not follow the pointer while the button is held (use click)");
            // Kept so that step can call this same region's handler on every later frame of the
            // drag.
            dragRegion_.back() = hit.child->index;
        }
    }
    for (const Expectation& e : timeline_.expectations) {
        expectationGauge_.push_back(0);
        if (e.kind == Expectation::Kind::event)
            continue;
        const std::size_t g = gaugeIndex(e.gauge);
        expectationGauge_.back() = g;
        const std::vector<Element>& elements = panel_.gauge(g).elements();
        // A dead gauge that never produced elements cannot be checked; judge reports it as dead
        // instead of failing here.
        if (elements.empty() && panel_.gauge(g).dead())
            continue;
        if (elements.empty())
            throw Error(where(e.line) + e.gauge + " has no elements");
        if (e.element >= elements.size())
            throw Error(where(e.line) + e.gauge + " has elements #0 to #" + std::to_string(elements.size() - 1) +
                        "; there is no #" + std::to_string(e.element));
        const std::int32_t kind = elementKind(e.kind);
        if (kind >= 0 && elements[e.element].kind != kind)
            throw Error(where(e.line) + e.gauge + " #" + std::to_string(e.element) + " is " +
                        elementWord(elements[e.element].kind) + ", and \"" + expectationWord(e.kind) + "\" is what " +
                        elementWord(kind) + " shows");
    }
}

std::size_t Player::frameOf(double seconds) const
{
    // The first frame at or after the time (a time a hair past a frame, from the
    // decimal it was written in, is that frame's).
    const double frame = std::ceil(seconds * fps_ - 1e-6);
    // Negative times go to frame 0. The 1e-6 matters for times written in decimal: 0.1 s at 30 fps
    // can multiply to a hair above 3, and without the 1e-6 it would land in frame 4.
    return frame > 0 ? gauge::truncateToUint32(frame) : 0;
}

void Player::play(const std::function<void(std::size_t frame)>& after, const std::function<bool()>& stop)
{
    // stop is asked before each frame, and the frame number is read before step advances played_.
    while (!done() && !stop()) {
        const std::size_t frame = played_;
        step();
        after(frame);
    }
}

void Player::step()
{
    // Calling it after the last frame does nothing.
    if (done())
        return;
    const std::size_t k = played_;
    const double now = time(k);
    std::vector<PanelEvent> posted;
    auto note = [&](std::vector<PanelEvent> events) { posted.insert(posted.end(), events.begin(), events.end()); };
    const std::vector<TimelineAction>& actions = timeline_.actions;
    // Ramps first: a `set` of the same frame (at a ramp's very end) wins.
    for (const TimelineAction& a : actions) {
        if (a.kind != TimelineAction::Kind::ramp)
            continue;
        // A ramp covers frames first to last inclusive and lands exactly on `to` at the last. For
        // example, 0 to 10 from 1 s over 2 s at 10 fps gives frames 10 to 30, with 5 at frame 20.
        const std::size_t first = frameOf(a.time), last = frameOf(a.time + a.span);
        if (k < first || k > last)
            continue;
        const double part = std::clamp((now - a.time) / a.span, 0.0, 1.0);
        panel_.set(a.token, k == last ? a.to : a.value + (a.to - a.value) * part);
    }
    // Actions run in file order, so of two sets of one token in one frame the later wins.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const TimelineAction& a = actions[i];
        if (frameOf(a.time) != k)
            continue;
        switch (a.kind) {
        case TimelineAction::Kind::set:
            panel_.set(a.token, a.value);
            break;
        case TimelineAction::Kind::post:
            panel_.post(a.event, a.eventValue);
            break;
        case TimelineAction::Kind::click:
            // The events a press posts are gathered for this frame's event expectations.
            note(panel_.press(Panel::Spot{actionGauge_[i], a.x, a.y}));
            break;
        case TimelineAction::Kind::drag:
            note(panel_.press(Panel::Spot{actionGauge_[i], a.x, a.y}));
            // Its first frame is only the press at the start point; the moves begin next frame.
            drags_.push_back(Drag{i, actionGauge_[i], dragRegion_[i]});
            break;
        case TimelineAction::Kind::ramp:
            break;
        }
    }
    // The drags under way move on (one pressed this frame moves from the next,
    // unless it ends within this one).
    for (auto it = drags_.begin(); it != drags_.end();) {
        const TimelineAction& a = actions[it->action];
        const std::size_t first = frameOf(a.time), last = frameOf(a.time + a.span);
        if (k == first && k != last) {
            ++it;
            continue;
        }
        // The point moves in a straight line: from x 10 to 30 at part 0.25 gives 15, rounded to
        // the nearest pixel.
        const double part = k == last ? 1.0 : std::clamp((now - a.time) / a.span, 0.0, 1.0);
        const auto x = static_cast<std::int32_t>(std::lround(a.x + (a.toX - a.x) * part));
        const auto y = static_cast<std::int32_t>(std::lround(a.y + (a.toY - a.y) * part));
        note(panel_.drag(Panel::Spot{it->gauge, x, y}, it->region));
        // A drag is dropped after its last frame; a drag whose span ends in its own first frame
        // moves to its end point and is dropped at once.
        it = k >= last ? drags_.erase(it) : it + 1;
    }
    // Gauges are updated after every input of the frame, so expectations see its effect.
    panel_.update();
    ++played_;
    for (std::size_t e = 0; e < timeline_.expectations.size(); ++e)
        if (frameOf(timeline_.expectations[e].time) == k) {
            Verdict verdict = judge(e, posted);
            verdict.frame = k;
            verdicts_.push_back(std::move(verdict));
        }
}

// Builds the expected text first, then fills in what was found and whether it meets the
// expectation.
Verdict Player::judge(std::size_t index, const std::vector<PanelEvent>& posted) const
{
    const Expectation& e = timeline_.expectations[index];
    Verdict v;
    v.expectation = index;
    switch (e.kind) {
    case Expectation::Kind::image: v.expected = shortNumber(e.number); break;
    case Expectation::Kind::angle: v.expected = shortNumber(e.number) + " within " + shortNumber(e.within); break;
    case Expectation::Kind::text: v.expected = quotedText(e.text); break;
    case Expectation::Kind::hidden: v.expected = "hidden"; break;
    case Expectation::Kind::shown: v.expected = "shown"; break;
    case Expectation::Kind::event:
        v.expected = e.anyValue ? hex(e.event) : eventText(e.event, static_cast<std::int32_t>(e.number));
        break;
    }
    // Met when any event posted in the frame has the expected id and, unless any value is allowed,
    // the expected value; found lists them all.
    if (e.kind == Expectation::Kind::event) {
        std::string found;
        for (const PanelEvent& p : posted) {
            v.posted.push_back(p.event);
            found += (found.empty() ? "" : ", ") + eventText(p.event.eventId, p.event.value);
            if (p.event.eventId == e.event && (e.anyValue || p.event.value == e.number))
                v.met = true;
        }
        v.found = found.empty() ? "no event" : found;
        return v;
    }
    const Gauge& gauge = panel_.gauge(expectationGauge_[index]);
    // A dead verdict stays unmet, so failures counts it.
    if (gauge.dead() || e.element >= gauge.elements().size()) {
        v.dead = true;
        v.found = "nothing (the gauge's module died)";
        return v;
    }
    const Element& element = gauge.elements()[e.element];
    const Outcome& o = gauge.outcome(e.element);
    v.foundHidden = o.hidden;
    switch (e.kind) {
    case Expectation::Kind::image:
        v.foundNumber = o.value;
        v.found = shortNumber(o.value);
        v.met = o.value == e.number;
        break;
    case Expectation::Kind::angle: {
        v.foundNumber = needleDegrees(element, o.value);
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", v.foundNumber);
        v.found = text;
        // Compared around the circle: 355 found against 5 expected gives off 350, and min(350, 10)
        // is 10.
        const double off = std::fmod(std::fabs(v.foundNumber - e.number), 360.0);
        v.met = std::min(off, 360 - off) <= e.within;
        break;
    }
    case Expectation::Kind::text:
        v.foundText = o.text;
        v.found = quotedText(o.text);
        v.met = o.text == e.text;
        break;
    case Expectation::Kind::hidden:
    case Expectation::Kind::shown:
        v.found = o.hidden ? "hidden" : "shown";
        // Met when the hide bit matches the kind: true for hidden, false for shown.
        v.met = o.hidden == (e.kind == Expectation::Kind::hidden);
        break;
    case Expectation::Kind::event:
        break;
    }
    return v;
}

std::size_t Player::failures() const
{
    // Counts every unmet verdict, dead gauges' included.
    return static_cast<std::size_t>(
        std::count_if(verdicts_.begin(), verdicts_.end(), [](const Verdict& v) { return !v.met; }));
}

} // namespace ph
