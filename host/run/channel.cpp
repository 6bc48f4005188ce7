// Framed messages on a pipe: a 4-byte little-endian length, then the message as
// CBOR.
#include "run/channel.h"

#include <windows.h>

#include <string>
#include <vector>

namespace ph {

namespace {

// ReadFile on a pipe may return fewer bytes than asked for, so it loops; a failure or a zero-byte
// read means the pipe is closed and gives false.
bool readAll(HANDLE pipe, void* data, DWORD size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        DWORD read = 0;
        if (!ReadFile(pipe, bytes, size, &read, nullptr) || read == 0)
            return false;
        bytes += read;
        size -= read;
    }
    return true;
}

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

// The length is written byte by byte, so it is little-endian whatever the host's order: 0x0102
// becomes 02 01 00 00. Header and body go in one buffer and one write.
bool writeMessage(void* pipe, const nlohmann::json& message)
{
    const std::vector<std::uint8_t> body = nlohmann::json::to_cbor(message);
    std::string frame(4, '\0');
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    frame.append(reinterpret_cast<const char*>(body.data()), body.size());
    return writeAll(pipe, frame.data(), static_cast<DWORD>(frame.size()));
}

Message messageFromFrame(const std::vector<std::uint8_t>& body)
{
    // Strict parsing rejects trailing bytes, and with exceptions off a bad body comes back as a
    // discarded value instead of throwing.
    nlohmann::json message = nlohmann::json::from_cbor(body, true, false);
    if (message.is_discarded())
        throw ProtocolError("a frame of " + std::to_string(body.size()) + " bytes that is not CBOR");
    return Message(std::move(message));
}

std::optional<Message> readMessage(void* pipe)
{
    unsigned char header[4];
    if (!readAll(pipe, header, 4))
        return std::nullopt;
    // header[3] is widened before its shift, so a high byte of 0x80 or more does not shift into
    // the sign bit of an int.
    const std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    if (size > largestMessage)
        throw ProtocolError("a frame of " + std::to_string(size) + " bytes, over the limit of " +
                            std::to_string(largestMessage));
    std::vector<std::uint8_t> body(size);
    // An empty body needs no read.
    if (size && !readAll(pipe, body.data(), size))
        return std::nullopt;
    return messageFromFrame(body);
}

} // namespace ph
