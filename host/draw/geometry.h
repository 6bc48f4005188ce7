// Where things land on a canvas: coordinates rounded to pixels, sizes scaled as
// the renderer scales bitmaps, and the direction a needle points for a value.
#pragma once

#include "run/gauge_view.h"

#include <cstdint>

namespace ph {

// Where a slider's bitmap lands: the position plus value times scale, rounded to
// the nearest pixel (a half pixel rounds toward +x / +y), held within +-2^29.
std::int32_t roundPixel(double value);

// A picture's size in canvas pixels, `count` pixels at `scale`, rounded as
// roundPixel rounds.
std::int32_t scaledCount(std::int32_t count, double scale);

// The direction, in radians clockwise from +x (y grows downwards), in which a
// needle points for `value`: from its position toward the point the value selects
// in its nonlinearity table. Between two rows the direction turns evenly from one
// row's point to the next's, the shorter way round (clockwise at exactly half a
// turn); below the first row and above the last the end row holds; a value that is
// not a number takes the first row.
double needleDirection(const Element& needle, double value);

} // namespace ph
