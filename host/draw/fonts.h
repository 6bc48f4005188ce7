// The faces text is drawn in: a face the records or the host's own labels name,
// mapped to one Wine has installed with the same metrics, and whether a face is installed.
#pragma once

#include <string>

namespace ph {

// A face name that Wine's fonts lack mapped to an installed, metric-compatible
// face, and the weight the name implies (" Bold" at the end names the bold member
// of the family). `installed` says whether a face exists.
struct FontChoice {
    std::string face;
    int weight = 400;
};
FontChoice chooseFont(const std::string& face, int weight, bool (*installed)(const std::string& face));
bool fontInstalled(const std::string& face);

} // namespace ph
