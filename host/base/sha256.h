// The SHA-256 digest of a file, through the system's cryptography API: how a
// finding or a report names the exact module it was made with.
#pragma once

#include <string>

namespace ph {

// The file's digest in 64 lower-case hex digits; throws ph::Error "PATH: cannot
// read the file (reason)" when it cannot be read.
std::string sha256OfFile(const std::string& path);

} // namespace ph
