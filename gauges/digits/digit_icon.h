// One decimal place of a digit readout: a ten-image icon (image j shows the digit
// j) one place wide. The places of a readout tile its black background from the
// left, most significant first.
#pragma once

#include "gauge.h"

namespace digits {

inline constexpr std::int32_t digitImages = 0x2000; // image j is bitmap 0x2000 + 3 * j
inline constexpr std::int32_t digitImageCount = 10;
inline constexpr std::int32_t placeWidth = 30;      // pixels; each digit image is 30 x 30

// The icon at `position`, bound to `token`, showing the image `callback` returns.
constexpr IconElement placeIcon(Point position, std::uint32_t token, ValueCallback callback)
{
    return {
        .header = {.kind = ElementKind::icon, .resourceId = digitImages, .position = position,
                   .gauge = &gaugeHeader, .imageFlags = 0x7},
        .variable = {.token = token},
        .callback = callback,
        .imageCount = digitImageCount,
    };
}

} // namespace digits
