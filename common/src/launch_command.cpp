#include "vantorix_plugin_base/launch_command.hpp"

namespace vantorix_plugin_base {

namespace {
constexpr std::string_view kShellPrefix = "shell:";
constexpr std::string_view kInterpreter = "cmd.exe";
constexpr std::string_view kOpenFlag = "--open";
// The arguments of the interpreter form that come before the location: run, start, and the
// window title that `start` takes from its first quoted argument.
constexpr std::size_t kInterpreterPrefixArgs = 3;
}  // namespace

bool is_shell_location(std::string_view location) {
    return location.size() > 5 && location.starts_with(kShellPrefix);
}

LaunchCommand launch_command(std::string_view location, std::string_view project_path) {
    LaunchCommand command;
    if (is_shell_location(location)) {
        command.program = std::string(kInterpreter);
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
        line += user_text ? escape_for_interpreter(quoted) : quoted;
    }
    return line;
}

}  // namespace vantorix_plugin_base
