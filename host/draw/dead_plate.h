// What a dead gauge shows in its place: its last frame dimmed or a dark plate,
// with the reason its module died written over it.
#pragma once

#include "draw/canvas.h"

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ph {

// What a dead gauge shows in `area`: what lies there dimmed (its last frame), or a
// plain dark plate, and over it what its module did, wrapped to the rectangle,
// whole: the font shrinks until every line fits.
void drawDeadGauge(Canvas& canvas, const RECT& area, const std::string& reason, bool plate);

// `text` broken into lines no wider than `width` as `measure` measures them: at
// spaces and line breaks, and a word wider than `width` inside it. Every
// character but the spaces broken at is on a line, in order.
std::vector<std::string> wrapText(const std::string& text, int width,
                                  const std::function<int(std::string_view)>& measure);

// A reason laid out on a plate's text box `width` x `height`: the largest font
// height from `largest` down to `smallest` at which its wrapped lines fit the
// height (at `smallest` they are kept whatever their height).
struct DeadPlateText {
    static constexpr int largest = 13, smallest = 7;
    int fontHeight = largest;
    int lineHeight = 0;
    std::vector<std::string> lines;
};
DeadPlateText layoutDeadPlate(HDC dc, const std::string& reason, int width, int height);

} // namespace ph
