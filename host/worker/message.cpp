// The envelope every message shares: an object whose "kind" is text.
#include "worker/message.h"

namespace ph {

Message::Message(nlohmann::json body) : body_(std::move(body))
{
    if (!body_.is_object())
        throw ProtocolError("a message that is not an object");
    const auto kind = body_.find("kind");
    if (kind == body_.end() || !kind->is_string())
        throw ProtocolError("a message without a kind");
    kind_ = kind->get<std::string>();
}

ProtocolError Message::unexpected(const std::string& expected) const
{
    return ProtocolError("message \"" + kind_ + "\": not expected here (expected " + expected + ")");
}

} // namespace ph
