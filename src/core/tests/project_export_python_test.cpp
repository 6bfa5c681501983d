// Python's JSON writer, given what it reads from an exported document, writes the same text:
// the layout, the escapes and the shortest float forms are those of an independent writer.
#include "project_export_support.hpp"

#include "vantorix_core/project/export.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace project_export_test {
namespace {

// The interpreter of the Debian packages.
constexpr const char* kPython = "/usr/bin/python3";

std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string output;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    if (pclose(pipe) != 0) output += " (failed)";
    return output;
}

TEST(ProjectExportPython, SameTextAsPythonsWriter) {
    CoreManager m;
    populate(m);
    m.input->write()->video_url = "C:\\clips\\\"quoted\" caf\xc3\xa9 \x01\t/x.mp4";
    std::mt19937_64 rng(20240229);
    {
        // Floats of every magnitude, from their bit patterns.
        auto g = m.gyro->write();
        for (int i = 0; i < 400; ++i) {
            double v = std::bit_cast<double>(rng());
            if (!std::isfinite(v)) continue;
            g->offsets[static_cast<std::int64_t>(rng())] = v;
        }
        for (const double v : {1e-7, 1e16, 1e15, 0.0001, 0.00009, -0.0, 5e-324, 123456.789}) {
            g->offsets[static_cast<std::int64_t>(rng())] = v;
        }
    }
    const auto text = vantorix_core::project::export_project_data(m);
    ASSERT_TRUE(text);

    const auto path = std::filesystem::path(testing::TempDir()) / "project_export_python.vantorix";
    std::ofstream(path, std::ios::binary) << *text;
    const std::string output = run(
        std::string(kPython) + " " VANTORIX_TEST_DATA_DIR "/project_export_layout_check.py " + path.string() + " 2>&1");
    EXPECT_TRUE(output.starts_with("same,")) << output;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace project_export_test
