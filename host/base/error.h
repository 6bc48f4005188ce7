// The one error type of the stand-in host: a one-line message that says what went
// wrong and where (file, record, offset). The command line prints it and exits 1.
#pragma once

#include <stdexcept>
#include <string>

namespace ph {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace ph
