#include "vbase/failure.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> g_formatted{0};

struct Counted {};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    auto format(const Counted&, fmt::format_context& ctx) const {
        ++g_formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace {

using vbase::log::Level;

TEST(Log, MessagesAboveTheLevelAreNeverFormatted) {
    vbase::log::ScopedCapture capture(Level::Info);
    g_formatted = 0;
    VLOG_DEBUG("vbase::test", "{}", Counted{});
    VLOG_TRACE("vbase::test", "{}", Counted{});
    EXPECT_EQ(g_formatted, 0);
    EXPECT_TRUE(capture.entries().empty());

    VLOG_INFO("vbase::test", "value {}", Counted{});
    VLOG_WARN("vantorix_core::gyro_source", "Invalid orientation {}", "XQZ");
    EXPECT_EQ(g_formatted, 1);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, Level::Info);
    EXPECT_EQ(entries[0].target, "vbase::test");
    EXPECT_EQ(entries[0].message, "value counted");
    EXPECT_EQ(entries[1].target, "vantorix_core::gyro_source");
    EXPECT_EQ(entries[1].message, "Invalid orientation XQZ");
}

TEST(Log, OffDeliversNothing) {
    vbase::log::ScopedCapture capture(Level::Off);
    VLOG_ERROR("vbase::test", "dropped");
    EXPECT_TRUE(capture.entries().empty());
}

TEST(FailureHook, ReportsThreadMessageFileLineThenThrows) {
    vbase::log::ScopedCapture capture;
    vbase::FailureInfo seen;
    vbase::set_failure_hook([&](const vbase::FailureInfo& info) { seen = info; });
    try {
        VCHECK(1 + 1 == 3, "arithmetic broke: {}", 2);
        FAIL() << "VCHECK did not throw";
    } catch (const vbase::InternalFailure& failure) {
        EXPECT_STREQ(failure.what(), "arithmetic broke: 2");
        EXPECT_NE(failure.file().find("log_test.cpp"), std::string::npos);
    }
    vbase::set_failure_hook({});
    EXPECT_EQ(seen.message, "arithmetic broke: 2");
    EXPECT_NE(seen.file.find("log_test.cpp"), std::string::npos);
    EXPECT_GT(seen.line, 0u);
    EXPECT_FALSE(seen.thread_name.empty());
    EXPECT_FALSE(seen.stack_trace.empty());

    // The default hook logs it.
    EXPECT_THROW(vbase::fail("default hook"), vbase::InternalFailure);
    const auto logged = capture.find("default hook");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "vbase::failure");
    EXPECT_NE(logged[0].message.find("stack backtrace"), std::string::npos);
}

}  // namespace
