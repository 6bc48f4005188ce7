// PlayPictures: which frames are drawn (every one, or those a chosen time falls
// in), how one gauge is drawn alone (a dead one under its plate), and the sheet or
// animation they become.
#include "draw/play_pictures.h"

#include "base/error.h"
#include "base/text.h"
#include "draw/dead_plate.h"

#include <algorithm>

namespace ph {

namespace {

// The size of what is drawn: the panel, or one gauge at its scale.
std::pair<int, int> pictureSize(Panel& panel, std::optional<std::size_t> gauge)
{
    // With no gauge chosen, the picture is the panel's size. A single gauge uses its renderer size
    // at its placement scale, kept at least 1 x 1 so the canvas and the PNG never have a zero
    // side.
    if (!gauge)
        return {panel.width(), panel.height()};
    const double scale = panel.placement(*gauge).scale;
    return {std::max(panel.renderer(*gauge).width(scale), 1), std::max(panel.renderer(*gauge).height(scale), 1)};
}

} // namespace

// width_ and height_ are declared before canvas_, so they are set before canvas_ is built from
// them.
PlayPictures::PlayPictures(Panel& panel, const Player& player, std::optional<std::size_t> gauge,
                           std::vector<double> sheetTimes, const std::string& destination)
    : panel_(panel), player_(player), gauge_(gauge), sheetTimes_(std::move(sheetTimes)), destination_(destination),
      width_(pictureSize(panel, gauge).first), height_(pictureSize(panel, gauge).second), canvas_(width_, height_)
{
    // Without sheet times every frame goes into an animation; with them, frames are kept as sheet
    // cells.
    if (sheetTimes_.empty())
        animation_ = std::make_unique<AnimatedPng>(width_, height_, destination_);
}

PlayPictures::~PlayPictures() = default;

void PlayPictures::draw()
{
    if (!gauge_) {
        panel_.draw(canvas_);
        return;
    }
    // Cleared each time so nothing of the previous frame stays around the gauge.
    canvas_.fill(0);
    const Gauge& gauge = panel_.gauge(*gauge_);
    GaugeRenderer& renderer = panel_.renderer(*gauge_);
    const double scale = panel_.placement(*gauge_).scale;
    if (!gauge.dead()) {
        renderer.draw(canvas_, 0, 0, scale);
        return;
    }
    // A dead gauge's last records are tried first; if drawing them throws, drawDeadGauge is told
    // to draw a plain plate under the reason.
    bool drawn = false;
    try {
        renderer.draw(canvas_, 0, 0, scale);
        drawn = true;
    } catch (const Error&) {
        // Records that cannot be drawn: a plate stands for them.
    }
    drawDeadGauge(canvas_, RECT{0, 0, width_, height_}, gauge.death(), !drawn);
}

void PlayPictures::take(std::size_t frame)
{
    // Each frame goes into the animation, shown for 1/fps seconds with its time stamped.
    if (animation_) {
        draw();
        stampTime(canvas_, player_.time(frame));
        animation_->add(canvas_, 1.0 / player_.fps());
        return;
    }
    // Frames no sheet time falls in are not drawn at all.
    const bool wanted = std::any_of(sheetTimes_.begin(), sheetTimes_.end(),
                                    [&](double t) { return player_.frameOf(t) == frame; });
    if (!wanted)
        return;
    draw();
    // Drawn once, but copied once per matching time, so repeated or unordered times keep their own
    // cells in the order given.
    for (double t : sheetTimes_)
        if (player_.frameOf(t) == frame) {
            auto copy = std::make_unique<Canvas>(width_, height_);
            // A copy, because canvas_ is drawn over on the next frame taken.
            std::copy(canvas_.pixels(), canvas_.pixels() + static_cast<std::size_t>(width_) * height_, copy->pixels());
            cells_.emplace_back(player_.time(frame), std::move(copy));
        }
}

PlayPictures::File PlayPictures::file() const
{
    // The description reads, for example, "600 x 420, 16 frames at 10 fps".
    if (animation_)
        return File{animation_->bytes(), std::to_string(width_) + " x " + std::to_string(height_) + ", " +
                                             countOf(player_.frames(), "frame") + " at " +
                                             shortNumber(player_.fps()) + " fps"};
    std::vector<std::pair<double, const Canvas*>> frames;
    for (const auto& [t, picture] : cells_)
        frames.emplace_back(t, picture.get());
    // The sheet is laid out from the cells in the order they were taken, each with its frame's
    // time.
    const std::unique_ptr<Canvas> sheet = frameSheet(frames);
    return File{encodePng(*sheet, destination_), std::to_string(sheet->width()) + " x " +
                                                     std::to_string(sheet->height()) + ", " +
                                                     countOf(frames.size(), "frame")};
}

} // namespace ph
