/*
 * Runs the logging macros and the failure path and reads back what ScopedCapture collected. A type
 * whose formatter counts its own runs shows whether a message was formatted at all. The failure
 * test installs its own hook, lets a failed VCHECK fill it, and takes it out again so that the
 * last step reaches the default hook's log entry.
 */
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> g_formatted{0};

struct Counted {};

}  // namespace

// Stands outside the unnamed namespace because a specialization has to be declared in a namespace
// enclosing the template's own. The string_view base supplies parse().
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
    // One, not two: the warning formats a plain string, and the two dropped messages above must
    // not have touched the counter.
    EXPECT_EQ(g_formatted, 1);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, Level::Info);
    EXPECT_EQ(entries[0].target, "vbase::test");
    EXPECT_EQ(entries[0].message, "value counted");
    EXPECT_EQ(entries[1].target, "vantorix_core::gyro_source");
    EXPECT_EQ(entries[1].message, "Invalid orientation XQZ");
}

// A quote keeps short text whole; long text keeps its start and end, never splits a UTF-8
// character, and says how many bytes it left out.
TEST(Log, BoundedQuotesKeepTheEndsAndWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string quoted;
    };
    // Sixteen bytes at limit 8 keep 6 at the start and 2 at the end, so 8 go. In the 15-byte case
    // the cuts at 6 and 13 both fall inside an "é" and move to 5 and 14, leaving out 9.
    const Case cases[] = {
        {"short", 8, "short"},
        {"exactly8", 8, "exactly8"},
        {"0123456789abcdef", 8, "012345[... 8 bytes ...]ef"},
        // "é" is two bytes: a cut inside it moves to its start, and the end's to its end.
        {"abcde\xC3\xA9" "fghij\xC3\xA9" "k", 8, "abcde[... 9 bytes ...]k"},
        {"abcd\xC3\xA9" "fghi\xC3\xA9", 8, "abcd\xC3\xA9[... 4 bytes ...]\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(vbase::log::bounded_quote(c.text, c.limit), c.quoted) << c.text;
    // The marker takes 16 characters besides its number, and the number of bytes left out of 2^20
    // has seven digits here: 16 + 7 = 23.
    EXPECT_EQ(vbase::log::bounded_quote(std::string(1 << 20, 'x')).size(), vbase::log::kMaxQuotedChars + 23);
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
    // The lambda refers to the local `seen`, so it must not outlive this test. The empty hook also
    // brings back the default one that the end of the test relies on.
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
