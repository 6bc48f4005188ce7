// Framed messages on a pipe between a panelhost parent and its worker: a 4-byte
// little-endian length, then the message as CBOR (JSON's binary form), which
// carries any bytes (a PNG written to standard output, a module's text, an image
// section) unchanged. The messages themselves are typed: worker/message.h, and
// worker/protocol.h and judge/judge_protocol.h for the catalogue.
#pragma once

#include "worker/message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ph {

// The largest message either end accepts: a loaded image's data sections, with
// room to spare; a length above it is a broken frame, not a reason to allocate.
constexpr std::uint32_t largestMessage = 512u * 1024 * 1024;

// A message as a frame: its length, then its CBOR.
std::string frameOf(const nlohmann::json& message);

// Writes bytes (frames put together) in one go; false when the pipe is gone.
bool writeFrames(void* pipe, const std::string& frames);

// Frames written to a pipe through a buffer: messages held back go together in
// one write (one call into the system, as FrameReader reads them).
class FrameWriter {
public:
    explicit FrameWriter(void* pipe) : pipe_(pipe) {}

    void hold(const nlohmann::json& message) { held_ += frameOf(message); }
    bool holds() const { return !held_.empty(); }
    // Writes what is held; false when the pipe is gone.
    bool flush();

private:
    void* pipe_;
    std::string held_;
};

// Frames read from a pipe through a buffer: one read takes whatever the pipe
// holds, so several messages written together cost one call into the system
// (under Wine, each is a round trip to its server). The checks are those of
// messageFromFrame, and a length over largestMessage is refused before anything
// is allocated for it.
class FrameReader {
public:
    explicit FrameReader(void* pipe) : pipe_(pipe) {}

    // The next message among the bytes read already, without reading the pipe;
    // nothing while no frame is whole.
    std::optional<Message> buffered();
    // Whether a whole frame is read already (its body not yet checked).
    bool whole() const;
    // Reads what the pipe holds, at most `bytes` (more when a frame under way
    // needs more): on a pipe that waits, until there is something; on one that
    // does not (PIPE_NOWAIT), `empty` when there is nothing yet.
    enum class Filled { read, empty, closed };
    Filled fill(std::size_t bytes);
    // The next message, blocking. Nothing when the pipe is closed (before or
    // within a frame).
    std::optional<Message> read();

private:
    // The length of the frame at the front, once its 4 bytes are read.
    std::optional<std::uint32_t> frameLength() const;

    void* pipe_;
    std::vector<std::uint8_t> bytes_;
    std::size_t start_ = 0; // bytes_ before it are taken
};

// The same checks on a frame's body already read: for the tests.
Message messageFromFrame(const std::vector<std::uint8_t>& body);

} // namespace ph
