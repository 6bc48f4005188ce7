// What `panelhost info` and `panelhost run` print: text for people, JSON for scripts.
#pragma once

#include "run/gauge.h"
#include "run/host.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ph {

std::string infoText(const Host& host);
nlohmann::json infoJson(const Host& host);

// A gauge after its update and clicks, wherever it ran.
std::string runText(const Gauge& gauge, const std::vector<ClickResult>& clicks);
nlohmann::json runJson(const Gauge& gauge, const std::vector<ClickResult>& clicks);

} // namespace ph
