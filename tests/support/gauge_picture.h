// Render and look: a gauge drawn as `panelhost render` draws it (installed, its
// variables set, updated once, drawn at a scale), kept as pixels a test can look
// at, with what each element showed. A failing look can write the picture out.
#pragma once

#include "draw/render.h"
#include "run/gauge_view.h"
#include "run/host.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace checks {

struct GaugePicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, row after row, the top row first
    std::vector<ph::Outcome> outcomes; // each element's, in walk order
    std::vector<std::string> violations;

    // Black (the canvas's own colour) outside the picture.
    std::uint32_t pixel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }

    int count(std::uint32_t colour) const
    {
        int n = 0;
        for (const std::uint32_t p : pixels)
            n += p == colour;
        return n;
    }

    // Writes the picture as a PNG (a Wine path such as "Z:/tmp/x.png"), to look at
    // when a test fails.
    void write(const std::string& path) const
    {
        ph::Canvas canvas(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                canvas.pixels()[y * width + x] = pixel(x, y);
        ph::writePng(canvas, path);
    }
};

// Draws the module at `path` with the variables `values` (token, value) at `scale`
// canvas pixels per background pixel.
inline GaugePicture drawGauge(const std::string& path,
                              std::initializer_list<std::pair<std::uint32_t, double>> values, double scale = 1)
{
    ph::LocalGauge gauge(path);
    ph::Host& host = gauge.host();
    for (const auto& [token, value] : values)
        host.set(token, value);
    host.install();
    host.initialize();
    host.update();
    ph::GaugeRenderer renderer(gauge);
    ph::Canvas canvas(renderer.width(scale), renderer.height(scale));
    renderer.draw(canvas, 0, 0, scale);
    GaugePicture picture;
    picture.width = canvas.width();
    picture.height = canvas.height();
    picture.pixels.assign(canvas.pixels(), canvas.pixels() + static_cast<std::size_t>(canvas.width()) * canvas.height());
    for (std::size_t i = 0; i < host.elements().size(); ++i)
        picture.outcomes.push_back(host.outcome(i));
    picture.violations = host.violations();
    return picture;
}

} // namespace checks
