// What a dead gauge shows in its place: its last frame dimmed or a dark plate,
// with the reason its module died written over it.
#pragma once

#include "draw/canvas.h"

#include <windows.h>

#include <string>

namespace ph {

// What a dead gauge shows in `area`: what lies there dimmed (its last frame), or a
// plain dark plate, and over it the line that says what its module did, wrapped
// to the rectangle.
void drawDeadGauge(Canvas& canvas, const RECT& area, const std::string& reason, bool plate);

} // namespace ph
