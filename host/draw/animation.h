// Pictures over time: an animated PNG that browsers play (the PNG animation
// chunks: each frame a rectangle of the picture, shown for a delay), the time
// stamped in a corner of a frame, and a sheet of chosen frames as one still picture.
#pragma once

#include "draw/render.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ph {

// An animated PNG built a frame at a time. Each frame is encoded when it is added
// (only the rectangle that changed since the frame before; a frame equal to the one
// before lengthens that one's delay), so memory holds compressed frames, never the
// canvases. The first frame is also the picture a program that does not animate
// shows.
class AnimatedPng {
public:
    // `destination` names where the bytes go, for messages.
    AnimatedPng(int width, int height, std::string destination);
    ~AnimatedPng();
    AnimatedPng(const AnimatedPng&) = delete;
    AnimatedPng& operator=(const AnimatedPng&) = delete;

    // Adds `frame` (of the animation's size; another size throws ph::Error), shown
    // for `seconds` (above 0).
    void add(const Canvas& frame, double seconds);
    // Frames added, and frames the file will hold (equal neighbours merged).
    std::size_t added() const;
    std::size_t frames() const;
    // The file's bytes; throws ph::Error naming the destination when no frame was added.
    std::string bytes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes the time ("12.5 s", one decimal) in the canvas's top-left corner on a
// small dark box, legible over any art.
void stampTime(Canvas& canvas, double seconds);

// The frames, each under its time, laid out in a grid (as near square as the count
// allows) on a neutral background with a small margin: one still picture.
// Throws ph::Error for no frames or frames of different sizes.
std::unique_ptr<Canvas> frameSheet(const std::vector<std::pair<double, const Canvas*>>& frames);

} // namespace ph
