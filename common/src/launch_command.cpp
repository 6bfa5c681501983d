/*
 * Turns an application location and an optional project path into a launch command, and that
 * command into the one string a Windows process starts from. The first step picks direct start or
 * the command interpreter and records the choice in the command. Rendering reads that record back
 * to decide which arguments need escaping on top of quoting.
 */
#include "vantorix_plugin_base/launch_command.hpp"

#include "vbase/platform/process.hpp"

namespace vantorix_plugin_base {

namespace {
constexpr std::string_view kShellPrefix = "shell:";
constexpr std::string_view kOpenFlag = "--open";
// The arguments of the interpreter form that come before the location: run, start, and the
// window title that `start` takes from its first quoted argument.
constexpr std::size_t kInterpreterPrefixArgs = 3;
}  // namespace

bool is_shell_location(std::string_view location) {
    return location.size() > 5 && location.starts_with(kShellPrefix);
}

vbase::Result<LaunchCommand, std::string> launch_command(std::string_view location, std::string_view project_path) {
    const bool shell = is_shell_location(location);
    // The explicit lengths keep the NUL in each set: built from the bare literal, the second view
    // would be empty and match nothing.
    const std::string_view refused = shell ? std::string_view("\r\n\0", 3) : std::string_view("\0", 1);
    if (location.find_first_of(refused) != std::string_view::npos)
        return vbase::err(std::string("the application path holds a line break or a NUL character"));
    if (project_path.find_first_of(refused) != std::string_view::npos)
        return vbase::err(std::string("the project path holds a line break or a NUL character"));
    LaunchCommand command;
    if (shell) {
        command.program = vbase::platform::command_interpreter_path();
        // The location must stay at index 3, since kInterpreterPrefixArgs counts the arguments
        // before it.
        command.args = {"/c", "start", "", std::string(location)};
        command.through_interpreter = true;
        command.creation_flags = kCreateNoWindow;
    } else {
        command.program = std::string(location);
    }
    if (!project_path.empty()) {
        command.args.emplace_back(kOpenFlag);
        command.args.emplace_back(project_path);
    }
    return command;
}

std::string quote_windows_argument(std::string_view arg) {
    const bool needs_quotes = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    out.reserve(arg.size() + 2);
    if (needs_quotes) out += '"';
    // A run of backslashes is held back because its output depends on what follows: a\"b becomes
    // a\\\"b, while a\b stays as it is.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2, '\\');
            out += "\\\"";
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(backslashes, '\\');
    if (needs_quotes) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string escape_for_interpreter(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        switch (c) {
            case '^':
            case '&':
            case '|':
            case '<':
            case '>':
            case '(':
            case ')':
            case '%':
            case '!':
            // Quotes are escaped too, because inside an open quoted span the interpreter would
            // take the carets literally: "a &b" becomes ^"a ^&b^".
            case '"': out += '^'; break;
            default: break;
        }
        out += c;
    }
    return out;
}

std::string windows_command_line(const LaunchCommand& command) {
    std::string line = quote_windows_argument(command.program);
    for (std::size_t i = 0; i < command.args.size(); ++i) {
        line += ' ';
        std::string quoted = quote_windows_argument(command.args[i]);
        // The location and the project path; "--open" and the fixed arguments hold nothing
        // that the interpreter would act on.
        const bool user_text = command.through_interpreter && i >= kInterpreterPrefixArgs && command.args[i] != kOpenFlag;
        // Without the interpreter nothing strips the carets, so a direct start gets the quoted
        // form alone.
        line += user_text ? escape_for_interpreter(quoted) : quoted;
    }
    return line;
}

}  // namespace vantorix_plugin_base
