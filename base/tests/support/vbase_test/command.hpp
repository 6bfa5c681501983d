#pragma once
// Runs a shell command of a test (ffmpeg, ffprobe, a fixture writer) and captures its output.
#include <cstdio>
#include <optional>
#include <string>

namespace vbase_test {

// The command's standard output, or none when it could not start or exited with an error.
// Its standard error is discarded.
inline std::optional<std::string> run_capture(const std::string& command) {
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

}  // namespace vbase_test
