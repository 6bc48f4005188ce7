// What `panelhost info` and `panelhost run` print: text for people, JSON for scripts.
#pragma once

#include "run/host.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ph {

std::string infoText(const Host& host);
nlohmann::json infoJson(const Host& host);

std::string runText(const Host& host, const std::vector<ClickResult>& clicks);
nlohmann::json runJson(const Host& host, const std::vector<ClickResult>& clicks);

} // namespace ph
