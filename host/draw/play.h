// Playing a scenario's timeline (draw/timeline.h) on its panel, frame by frame at
// a chosen rate: each frame's steps done through the panel as the bench does them
// (presses and drags through the gauges' regions, events applied by the model),
// the gauges updated, and the expectations of that frame judged from what the
// gauges' outcomes hold, read as drawing reads them.
#pragma once

#include "draw/panel.h"
#include "draw/timeline.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ph {

// One expectation judged. `expected` and `found` are the words of its line
// ("image expected 3, found 2" is kind image, expected "3", found "2").
struct Verdict {
    std::size_t expectation = 0;  // in the timeline's expectations
    std::size_t frame = 0;        // the frame it was judged at
    bool met = false;
    std::string expected, found;
    // What was found, as a value: an image index or an angle (degrees); a text;
    // the hide bit; the events posted in the frame. Nothing of a dead gauge.
    double foundNumber = 0;
    std::string foundText;
    bool foundHidden = false;
    std::vector<PostedEvent> posted;
    bool dead = false;
};

// A needle's direction as expectations state it: degrees clockwise from 12
// o'clock, from 0 to below 360 (needleDirection turned a quarter).
double needleDegrees(const Element& needle, double value);

class Player {
public:
    // Binds the panel's scenario timeline to its gauges; throws ph::Error
    // "FILE:LINE: ..." for a point outside its gauge, a click on no region, a drag
    // that starts on no region that follows the pointer, an element the gauge does
    // not have, or an expectation of another kind of element.
    Player(Panel& panel, double fps);

    double fps() const { return fps_; }
    // Frames in all: the first at 0 s, one every 1/fps s, the last at or just past
    // the timeline's length.
    std::size_t frames() const { return frames_; }
    double time(std::size_t frame) const { return static_cast<double>(frame) / fps_; }
    // The frame a time falls in: the first at or after it (a time a hair past a
    // frame, from the decimal it was written in, is that frame's). Steps,
    // expectations and the frames a picture shows all go by it.
    std::size_t frameOf(double seconds) const;
    std::size_t played() const { return played_; }
    bool done() const { return played_ >= frames_; }
    // Plays the next frame: the variables ramped and set, the events posted, the
    // presses and drags, then every gauge updated and the frame's expectations judged.
    void step();
    // Plays the frames left, one after another, until the last or until `stop`
    // says so before one; `after` is called with each frame's number once it is
    // played.
    void play(const std::function<void(std::size_t frame)>& after, const std::function<bool()>& stop);

    // Every expectation judged so far, frame by frame, each frame's in file order.
    const std::vector<Verdict>& verdicts() const { return verdicts_; }
    std::size_t failures() const;

private:
    struct Drag {
        std::size_t action = 0;
        std::size_t gauge = 0;
        std::size_t region = 0;
    };
    Verdict judge(std::size_t expectation, const std::vector<PanelEvent>& posted) const;
    const std::string where(int line) const;

    Panel& panel_;
    const Timeline& timeline_;
    double fps_ = 30;
    std::size_t frames_ = 1, played_ = 0;
    std::vector<std::size_t> actionGauge_, expectationGauge_; // the panel's gauge of each step
    std::vector<Drag> drags_;                                 // drags under way
    std::vector<std::size_t> dragRegion_;                     // each drag action's region record
    std::vector<Verdict> verdicts_;
};

} // namespace ph
