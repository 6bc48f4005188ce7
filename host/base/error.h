// The one error type of the stand-in host: a one-line message that says what went
// wrong and where (file, record, offset). The command line prints it and exits 1.
#pragma once

#include <stdexcept>
#include <string>

namespace ph {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a module did wrong that stops the command (its entry point refused to
// load, say): the command line prints it as one line and exits 2, not 1.
struct ModuleFault : Error {
    using Error::Error;
};

} // namespace ph
