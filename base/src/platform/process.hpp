#pragma once
// Starting another program: its path and its argument vector, handed over as they are
// (no shell, no search of PATH), without waiting for it to end.
#include "vbase/platform/file.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vbase::platform {

struct ProcessStart {
    std::string program;            // the executable's path
    std::vector<std::string> args;  // after the program's own name
    bool no_window = false;         // a console program runs without a console window
};

// Starts the program and lets it run on its own; the error carries the system's text.
Result<void, OsError> start_process(const ProcessStart& start);

}  // namespace vbase::platform
