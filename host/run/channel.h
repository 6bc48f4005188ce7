// Framed messages on a pipe between a panelhost parent and its worker: a 4-byte
// little-endian length, then the message as CBOR (JSON's binary form), which
// carries any bytes (a PNG written to standard output, a module's text, an image
// section) unchanged. The messages themselves are typed: run/message.h, and
// run/protocol.h and judge/judge_protocol.h for the catalogue.
#pragma once

#include "run/message.h"

#include <cstdint>
#include <optional>

namespace ph {

// The largest message either end accepts: a loaded image's data sections, with
// room to spare; a length above it is a broken frame, not a reason to allocate.
constexpr std::uint32_t largestMessage = 512u * 1024 * 1024;

// Writes one framed message; false when the pipe is gone.
bool writeMessage(void* pipe, const nlohmann::json& message);
template <class T>
bool writeMessage(void* pipe, const T& message)
{
    return writeMessage(pipe, encodeMessage(message));
}

// Reads one framed message, blocking. Nothing when the pipe is closed (before or
// within a frame); a ProtocolError when the frame's length is over
// largestMessage, its body is not CBOR, or it is not a message (no kind).
std::optional<Message> readMessage(void* pipe);

// The same checks on a frame's body already read: for the tests.
Message messageFromFrame(const std::vector<std::uint8_t>& body);

} // namespace ph
