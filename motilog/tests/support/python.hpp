#pragma once
// Runs a script of the motilog test data with the Python of the Debian packages (where
// python3-yaml, python3-opencv and the standard csv and calendar modules live).
#include <array>
#include <cstdio>
#include <string>

namespace motilog::testing {

struct PythonRun {
    int status = -1;
    std::string output;  // standard output and error together
};

inline PythonRun run_python(const std::string& script, const std::string& arguments) {
    const std::string command =
        std::string("/usr/bin/python3 " VANTORIX_TEST_DATA_DIR "/") + script + " " + arguments + " 2>&1";
    PythonRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
    run.status = pclose(pipe);
    return run;
}

}  // namespace motilog::testing
