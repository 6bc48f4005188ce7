// The worker process's end of its link to the parent: the two pipes and the
// board, and the handlers that report on the board how the process ends.
#pragma once

#include "run/channel.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ph {

class WorkerSession {
public:
    // `arguments`: the handle values of the request pipe, the reply pipe and the
    // board, in hex. Installs the last-chance handlers and the board's observer.
    explicit WorkerSession(const std::vector<std::string>& arguments);
    ~WorkerSession();
    WorkerSession(const WorkerSession&) = delete;
    WorkerSession& operator=(const WorkerSession&) = delete;

    // False when the handles were not usable.
    bool ready() const;
    std::optional<nlohmann::json> read();
    bool write(const nlohmann::json& message);
    WorkerBoard& board() { return *board_; }

private:
    void* in_ = nullptr;
    void* out_ = nullptr;
    WorkerBoard* board_ = nullptr;
};

} // namespace ph
