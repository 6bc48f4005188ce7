// The SHA-256 digest of a file, computed by the system's cryptography provider
// (BCrypt): what a report names a module by, so that a reader can tell it is the
// same file.
#pragma once

#include <string>

namespace ph {

// The SHA-256 of `bytes` as 64 lower-case hex digits. Throws ph::Error when the
// system's provider cannot hash.
std::string sha256Hex(const std::string& bytes);

} // namespace ph
