// The pictures a timeline makes as it plays (`play -o`): after each frame, the
// panel, or one gauge of it alone at its scale, drawn into an animated PNG with
// the time stamped in a corner, or kept for a still sheet when it is one of the
// chosen frames.
#pragma once

#include "draw/animation.h"
#include "draw/panel.h"
#include "draw/play.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ph {

class PlayPictures {
public:
    // `gauge`: only this gauge of the panel (none: the whole panel). `sheetTimes`:
    // the times of a sheet's frames, in the order they are given (none: an
    // animation). `destination` names where the bytes go, for messages.
    PlayPictures(Panel& panel, const Player& player, std::optional<std::size_t> gauge,
                 std::vector<double> sheetTimes, const std::string& destination);
    ~PlayPictures();
    PlayPictures(const PlayPictures&) = delete;
    PlayPictures& operator=(const PlayPictures&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Draws the frame the player has just played, when the pictures show it.
    void take(std::size_t frame);
    // The PNG file: the animation, or the sheet of the chosen frames, each under
    // the time of the frame it shows (a time between two frames shows the later
    // one, the frame an expectation at that time is judged in). `what` says what it holds, for the line that says it was written:
    // "600 x 420, 16 frames at 10 fps", "1290 x 480, 2 frames".
    struct File {
        std::string bytes;
        std::string what;
    };
    File file() const;

private:
    void draw();

    Panel& panel_;
    const Player& player_;
    std::optional<std::size_t> gauge_;
    std::vector<double> sheetTimes_;
    std::string destination_;
    int width_ = 0, height_ = 0;
    Canvas canvas_;
    std::unique_ptr<AnimatedPng> animation_;                     // an animation's frames
    std::vector<std::pair<double, std::unique_ptr<Canvas>>> cells_; // a sheet's frames, with their times
};

} // namespace ph
