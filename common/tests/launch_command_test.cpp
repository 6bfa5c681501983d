#include "vantorix_plugin_base/launch_command.hpp"
#include "vbase/platform/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

namespace vantorix_plugin_base {
namespace {

const std::vector<std::string> kHostile = {
    "\" & calc",          "%PATH%",        "^",          "a b\\",        "C:\\dir\\",      "",
    "C:\\Program Files\\Vantorix\\vantorix.exe", "x\\\"y", "tab\there", "a\\\\\"b c", "(x) | y > z < w !v!",
    "\\\\server\\share\\p.vantorix",
};

// Python's subprocess.list2cmdline of the given arguments.
std::string python_list2cmdline(const std::vector<std::string>& args) {
    std::string command = "python3 -c \"import subprocess,sys; sys.stdout.write(subprocess.list2cmdline("
                          "[bytes.fromhex(a).decode() for a in sys.argv[1:]]))\"";
    for (const auto& a : args) {
        std::string hex;
        for (unsigned char c : a) hex += fmt::format("{:02x}", c);
        command += " '" + (hex.empty() ? std::string() : hex) + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<no python>";
    std::string out;
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    return out;
}

TEST(LaunchCommand, ArgumentVectors) {
    const std::string interpreter = vbase::platform::command_interpreter_path();
    ASSERT_TRUE(std::filesystem::path(interpreter).is_absolute()) << interpreter;
    struct Case {
        std::string location, project, program;
        std::vector<std::string> args;
        bool interpreter;
    };
    const std::vector<Case> cases = {
        {"/opt/vantorix/vantorix", "", "/opt/vantorix/vantorix", {}, false},
        {"/opt/vantorix/vantorix", "/p/a.vantorix", "/opt/vantorix/vantorix", {"--open", "/p/a.vantorix"}, false},
        {"shell:AppsFolder\\Vantorix", "", interpreter, {"/c", "start", "", "shell:AppsFolder\\Vantorix"}, true},
        {"shell:AppsFolder\\Vantorix", "C:\\p\\a.vantorix", interpreter,
         {"/c", "start", "", "shell:AppsFolder\\Vantorix", "--open", "C:\\p\\a.vantorix"}, true},
        // Exactly "shell:" is longer than 5 bytes; "shell" is not a shell location.
        {"shell:", "", interpreter, {"/c", "start", "", "shell:"}, true},
        {"shell", "", "shell", {}, false},
    };
    for (const auto& c : cases) {
        const LaunchCommand command = launch_command(c.location, c.project).value();
        EXPECT_EQ(command.program, c.program) << c.location;
        EXPECT_EQ(command.args, c.args) << c.location;
        EXPECT_EQ(command.through_interpreter, c.interpreter) << c.location;
        EXPECT_EQ(command.creation_flags, c.interpreter ? kCreateNoWindow : 0u) << c.location;
    }
}

TEST(LaunchCommand, QuotingEqualsPythonList2cmdline) {
    std::vector<std::string> args = kHostile;
    std::string ours;
    for (const auto& a : args) {
        if (!ours.empty()) ours += ' ';
        ours += quote_windows_argument(a);
    }
    EXPECT_EQ(ours, python_list2cmdline(args));

    for (const auto& project : kHostile) {
        const LaunchCommand command = launch_command("C:\\Program Files\\V\\v.exe", project).value();
        std::vector<std::string> all = {command.program};
        all.insert(all.end(), command.args.begin(), command.args.end());
        EXPECT_EQ(windows_command_line(command), python_list2cmdline(all)) << project;
    }
}

// The command interpreter's reading of one command line, as far as it matters here: "^"
// takes the next character literally outside a quoted span; a quote opens or closes a span;
// an unescaped & | < > outside a span ends the command (returned as failure); an unescaped
// %NAME% pair would expand.
std::optional<std::string> interpreter_reads(std::string_view line) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == '^' && i + 1 < line.size()) {
            out += line[++i];
        } else if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>')) {
            return std::nullopt;
        } else if (c == '%' && line.find('%', i + 1) != std::string_view::npos) {
            const auto end = line.find('%', i + 1);
            const auto name = line.substr(i + 1, end - i - 1);
            if (!name.empty() && name.find('^') == std::string_view::npos) return std::nullopt;
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(LaunchCommand, InterpreterEscaping) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"plain", "plain"},
        {"a&b", "a^&b"},
        {"a|b<c>d", "a^|b^<c^>d"},
        {"(x)", "^(x^)"},
        {"%PATH%", "^%PATH^%"},
        {"!v!", "^!v^!"},
        {"^", "^^"},
        {"\"q\"", "^\"q^\""},
        {"C:\\a b\\", "C:\\a b\\"},
    };
    for (const auto& [text, escaped] : table) EXPECT_EQ(escape_for_interpreter(text), escaped) << text;

    // Through the interpreter, each hostile location and project path reaches the started
    // program as exactly the argument quoting of the plain form, and never ends the command.
    for (const auto& hostile : kHostile) {
        const LaunchCommand command = launch_command("shell:" + hostile, hostile).value();
        ASSERT_EQ(command.args.size(), hostile.empty() ? 4u : 6u);
        const std::string line = windows_command_line(command);
        const std::string prefix = quote_windows_argument(command.program) + " /c start \"\" ";
        ASSERT_TRUE(line.starts_with(prefix)) << line;
        const auto read = interpreter_reads(std::string_view(line).substr(prefix.size()));
        ASSERT_TRUE(read) << line;
        std::string expected = quote_windows_argument("shell:" + hostile);
        if (!hostile.empty()) expected += " --open " + quote_windows_argument(hostile);
        EXPECT_EQ(*read, expected) << line;
    }
}

TEST(LaunchCommand, LineBreaksAndNulsAreRefused) {
    using namespace std::string_literals;
    struct Case {
        std::string location, project;
        bool refused;
    };
    const Case cases[] = {
        // The interpreter ends the command at a line break, and no process gets past a NUL.
        {"shell:AppsFolder\\V", "C:\\p\r\ncalc.vantorix", true},
        {"shell:AppsFolder\\V", "C:\\p\ncalc.vantorix", true},
        {"shell:AppsFolder\\V", "C:\\p\rx.vantorix", true},
        {"shell:AppsFolder\\V\n& calc", "", true},
        {"shell:AppsFolder\\V", "C:\\p\0x.vantorix"s, true},
        {"/opt/v/vantorix\0 --evil"s, "", true},
        {"/opt/v/vantorix", "/p/a\0b.vantorix"s, true},
        // A program started directly receives its arguments whole: a line break in a name
        // passes through to it.
        {"/opt/v/vantorix", "/p/a\nb.vantorix", false},
        {"shell:AppsFolder\\V", "C:\\p\\a & b\t(1).vantorix", false},
    };
    for (const auto& c : cases) {
        const auto command = launch_command(c.location, c.project);
        EXPECT_EQ(!command, c.refused) << fmt::format("{:?} {:?}", c.location, c.project);
    }
    EXPECT_EQ(launch_command("shell:V", "a\nb").error(), "the project path holds a line break or a NUL character");
}

// A program named like the interpreter in the current folder: the launch must not run it.
TEST(LaunchCommand, AnInterpreterPlantedInTheCurrentFolderNeverRuns) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fmt::format("vantorix-plant-{}", ::getpid());
    fs::create_directories(folder);
    const fs::path marker = folder / "planted-ran";
    {
        std::ofstream planted(folder / "cmd.exe");
        planted << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
    }
    ::chmod((folder / "cmd.exe").c_str(), 0755);
    const fs::path before = fs::current_path();
    fs::current_path(folder);

    const LaunchCommand command = launch_command("shell:AppsFolder\\Vantorix", "").value();
    const auto started = vbase::platform::start_process({.program = command.program, .args = command.args});
    fs::current_path(before);
    // Whatever the system's own interpreter does, the planted one has had time to write.
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 30 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(marker)) << "the planted cmd.exe ran as " << command.program;
    fs::remove_all(folder);
}

}  // namespace
}  // namespace vantorix_plugin_base
