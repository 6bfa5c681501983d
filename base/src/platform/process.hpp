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

// The system's command interpreter by its absolute path, never by its bare name, which would
// resolve against the current folder first: the system folder's "cmd.exe" on Windows; on
// POSIX builds, which stand in for it, "cmd.exe" in the system's program folder.
std::string command_interpreter_path();

// Starts the program and lets it run on its own: it is not a child of this process, and
// nothing of this process waits for it. Returns once the program has started, or with the
// system's text of why it could not (a missing or unrunnable program included).
Result<void, OsError> start_process(const ProcessStart& start);

}  // namespace vbase::platform
