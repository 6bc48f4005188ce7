// LocalGauge: the gauge view over a Host in this process, and the tokens a gauge
// refreshed itself, read from its service calls.
#include "run/gauge_view.h"

#include "base/error.h"
#include "read/layout.h"

#include <algorithm>

namespace ph {

namespace L = layout;

// A gauge running in this process never dies, so its death text is one static empty string whose
// reference stays valid for the whole run.
const std::string& Gauge::death() const
{
    static const std::string alive;
    return alive;
}

void Gauge::reload()
{
    throw Error(path() + ": only a gauge that runs in a worker process can be loaded again");
}

void Gauge::reloadFile()
{
    // Goes through reload(), so a subclass that overrides only reload() also gets reloadFile();
    // here both throw.
    reload();
}

LocalGauge::LocalGauge(const std::string& path, HostOptions options)
    : host_(std::make_unique<Host>(path, options))
{
}

LocalGauge::LocalGauge(std::unique_ptr<Host> host) : host_(std::move(host)) {}

std::vector<std::uint32_t> LocalGauge::takeServiceReads()
{
    return ph::takeServiceReads(*host_);
}

std::vector<std::uint32_t> takeServiceReads(Host& host)
{
    std::vector<std::uint32_t> tokens;
    const ImageView& image = host.module().image();
    for (const ServiceCall& call : host.serviceCalls()) {
        // Skips other services, calls without arguments, and any address whose whole variable
        // record does not lie inside the module image.
        if (call.slot != L::slot::readVariable || call.arguments.empty() ||
            !image.contains(call.arguments[0], L::variable::size))
            continue;
        const std::uint32_t token = image.u32(call.arguments[0] + L::variable::token, "variable token");
        // Keeps the first-seen order and drops duplicates, so a record read twice yields one
        // token.
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
            tokens.push_back(token);
    }
    // Clearing here means the next call reports only reads made after this one.
    host.clearServiceCalls();
    return tokens;
}

} // namespace ph
