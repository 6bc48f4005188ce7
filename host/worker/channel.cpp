// Framed messages on a pipe: a 4-byte little-endian length, then the message as
// CBOR.
#include "worker/channel.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ph {

namespace {

// WriteFile may take fewer bytes than asked, so this loops over the rest; a write of 0 bytes
// counts as failure so the loop cannot spin.
bool writeAll(HANDLE pipe, const void* data, DWORD size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(pipe, bytes, size, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

} // namespace

std::string frameOf(const nlohmann::json& message)
{
    const std::vector<std::uint8_t> body = nlohmann::json::to_cbor(message);
    std::string frame(4, '\0');
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    frame.append(reinterpret_cast<const char*>(body.data()), body.size());
    return frame;
}

bool writeFrames(void* pipe, const std::string& frames)
{
    return writeAll(pipe, frames.data(), static_cast<DWORD>(frames.size()));
}

bool FrameWriter::flush()
{
    if (held_.empty())
        return true;
    const bool written = writeFrames(pipe_, held_);
    // The held frames are dropped even when the write fails, so they are never sent twice.
    held_.clear();
    return written;
}

Message messageFromFrame(const std::vector<std::uint8_t>& body)
{
    // Strict parsing refuses bytes left over after the CBOR value, and with exceptions off a bad
    // body comes back as a discarded value instead of a throw.
    nlohmann::json message = nlohmann::json::from_cbor(body, true, false);
    if (message.is_discarded())
        throw ProtocolError("a frame of " + std::to_string(body.size()) + " bytes that is not CBOR");
    return Message(std::move(message));
}

std::optional<std::uint32_t> FrameReader::frameLength() const
{
    if (bytes_.size() - start_ < 4)
        return std::nullopt;
    const std::uint8_t* header = bytes_.data() + start_;
    // header[3] is widened before the shift by 24, because a uint8_t promotes to int, and shifting
    // a value of 128 or more into the sign bit would overflow.
    const std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    // whole, buffered and fill all go through here, so an oversized length is refused before any
    // buffer grows for it.
    if (size > largestMessage)
        throw ProtocolError("a frame of " + std::to_string(size) + " bytes, over the limit of " +
                            std::to_string(largestMessage));
    return size;
}

bool FrameReader::whole() const
{
    const std::optional<std::uint32_t> size = frameLength();
    return size && bytes_.size() - start_ - 4 >= *size;
}

std::optional<Message> FrameReader::buffered()
{
    if (!whole())
        return std::nullopt;
    const std::uint32_t size = *frameLength();
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(start_ + 4);
    const std::vector<std::uint8_t> body(first, first + size);
    // The frame counts as taken before its body is parsed, so a body that is not CBOR throws once
    // and is not met again. When nothing is left, the buffer is reset so its storage is reused
    // from index 0.
    start_ += 4 + std::size_t{size};
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    }
    return messageFromFrame(body);
}

FrameReader::Filled FrameReader::fill(std::size_t bytes)
{
    // Dropping the taken bytes first makes frameLength read from index 0 and `had` count only
    // unread bytes.
    if (start_ > 0) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    // A frame under way: ask for the rest of it at once.
    if (const std::optional<std::uint32_t> size = frameLength())
        bytes = std::max<std::size_t>(bytes, 4 + std::size_t{*size} - bytes_.size());
    // At least one byte is asked for, and at most 1 MiB per call, so a large frame comes in
    // several reads.
    bytes = std::clamp<std::size_t>(bytes, 1, 1u << 20);
    const std::size_t had = bytes_.size();
    bytes_.resize(had + bytes);
    DWORD read = 0;
    const bool ok = ReadFile(pipe_, bytes_.data() + had, static_cast<DWORD>(bytes), &read, nullptr) && read > 0;
    const DWORD error = ok ? 0 : GetLastError();
    bytes_.resize(had + (ok ? read : 0));
    // ERROR_NO_DATA is how a PIPE_NOWAIT pipe reports that nothing is there yet; any other
    // failure, or a read of 0 bytes, is reported as closed.
    return ok ? Filled::read : error == ERROR_NO_DATA ? Filled::empty : Filled::closed;
}

std::optional<Message> FrameReader::read()
{
    for (;;) {
        // Frames already buffered are served first, with no call into the system; an `empty` from
        // fill also ends the loop with nothing.
        if (std::optional<Message> message = buffered())
            return message;
        if (fill(64 * 1024) != Filled::read)
            return std::nullopt;
    }
}

} // namespace ph
