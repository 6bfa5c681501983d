#pragma once
// Starting the desktop application: which program runs with which arguments, and the
// command line that a Windows process receives for it. Pure functions of their arguments.
#include "vbase/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_plugin_base {

// The process creation flag that runs a console program without a console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

struct LaunchCommand {
    std::string program;
    // As the program receives them: 0 or 2 for the application itself, 4 or 6 for the
    // command interpreter ("/c", "start", "", the location[, "--open", the project]).
    std::vector<std::string> args;
    // The command interpreter runs a "shell:" location; the location and the project path
    // are then escaped for it in the command line.
    bool through_interpreter = false;
    std::uint32_t creation_flags = 0;
};

// A location is a shell location when it is longer than 5 bytes and begins with "shell:".
bool is_shell_location(std::string_view location);

// The command that opens `project_path` (none when empty) in the application at
// `location`. The interpreter runs by its absolute system path. Refused, with the reason: a
// NUL in the location or the path, which no process receives intact, and through the
// interpreter also a CR or LF, at which it cuts or ends the command.
vbase::Result<LaunchCommand, std::string> launch_command(std::string_view location, std::string_view project_path);

// One argument quoted by the rules the C runtime's parser reads back: wrapped in quotes
// when it is empty or holds a space or tab, a quote as \", backslashes doubled only before
// a quote or the closing quote.
std::string quote_windows_argument(std::string_view arg);

// The command interpreter's escape character before each character that would otherwise
// end the command, start another, redirect, group, expand a variable or open a quoted
// span: ^ & | < > ( ) % ! and ".
std::string escape_for_interpreter(std::string_view text);

// The whole command line: the program and each argument quoted and joined by one space.
// Through the interpreter, the location and the project path are quoted first and then
// escaped, so the interpreter hands exactly the quoted forms on to the program it starts.
std::string windows_command_line(const LaunchCommand& command);

}  // namespace vantorix_plugin_base
