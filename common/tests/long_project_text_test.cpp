// A large project file that begins as a JSON document and never closes its string: the load
// fails with a message that quotes a few hundred characters of it and says where, no log line
// holds more than a few kilobytes, and the frames after the first are answered from the
// remembered failure without copying anything of the file's size. The file holds
// VANTORIX_LONG_PROJECT_MB megabytes (16 by default; the report's figures are of 100).
//
// This file replaces the binary's operator new, to watch what the frames hold.
#include "base_fixture.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vbase/log.hpp"
#include "vbase_test/allocation_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vantorix_plugin_base {
namespace {

using testing::BaseTest;

std::size_t file_bytes() {
    const char* text = std::getenv("VANTORIX_LONG_PROJECT_MB");
    const long mb = text != nullptr ? std::atol(text) : 0;
    return static_cast<std::size_t>(mb > 0 ? mb : 16) << 20;
}

class LongProjectText : public BaseTest {
protected:
    ManagerRef frame() { return manager_for_frame(base_, host_, global_, 0, 0); }
    BaseInstance base_ = [] {
        std::string id = "1234";
        return new_base_instance(id);
    }();
};

TEST_F(LongProjectText, AnUnclosedStringIsQuotedBoundedAndItsLaterFramesCopyNothingOfIt) {
    const std::size_t bytes = file_bytes();
    const std::string project = path("long.vantorix");
    {
        std::ofstream out(project, std::ios::binary);
        out << "{\"a\":\"";
        const std::string chunk(1 << 20, 'x');
        for (std::size_t written = 6; written < bytes; written += chunk.size())
            out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - written)));
    }
    host_.values[ParamId::ProjectPath] = project;
    vbase::log::ScopedCapture capture;
    {
        const vbase_test::allocation::PeakWatch first;
        EXPECT_FALSE(frame());
        // The text read and what the parser holds of it (the string it was reading, and that
        // quoted in its message), as for any project document it parses.
        EXPECT_LT(first.peak_bytes(), 10 * bytes) << "held at once by the first frame";
    }
    ASSERT_TRUE(base_.failed_load);
    const std::string error = base_.failed_load->error.to_string();
    EXPECT_LT(error.size(), 1024u) << error.substr(0, 1024);
    EXPECT_NE(error.find("at byte "), std::string::npos) << error;
    EXPECT_NE(error.find("xxxxxxxx"), std::string::npos) << "the quote shows what was read: " << error;
    {
        const vbase_test::allocation::PeakWatch later;
        for (int n = 0; n < 5; ++n) EXPECT_FALSE(frame());
        EXPECT_LT(later.peak_bytes(), std::size_t{64} << 10) << "held at once by a later frame";
    }
    std::size_t longest = 0;
    for (const auto& entry : capture.entries()) longest = std::max(longest, entry.message.size());
    EXPECT_LT(longest, std::size_t{4} << 10) << "characters in the longest log line";
    EXPECT_EQ(capture.find("Project not loaded, frames show the input").size(), 1u);
}

}  // namespace
}  // namespace vantorix_plugin_base
