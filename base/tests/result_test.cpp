/*
 * Checks vbase::Result through three small functions that fail on a negative number, and the text
 * that display_error_chain builds. parse makes the error, and twice_as_text and check hand it on
 * through the VTRY macros, so the tests see the innermost failure at the outer call. The remaining
 * tests cover reads of the wrong side and a Result whose two sides share a type.
 */
#include "vbase/log.hpp"
#include "vbase/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Failure { Bad, Worse };

vbase::Result<int, Failure> parse(int n) {
    if (n < 0) return vbase::err(Failure::Bad);
    return n * 2;
}

vbase::Result<std::string, Failure> twice_as_text(int n) {
    // An error leaves the function here, before to_string: 21 goes on as 42, while -1 returns
    // Failure::Bad.
    VTRY(const int doubled, parse(n));
    return std::to_string(doubled);
}

vbase::Result<void, Failure> check(int n) {
    VTRY_VOID(parse(n));
    return {};
}

TEST(Result, ValueErrorAndPropagation) {
    EXPECT_EQ(*twice_as_text(21), "42");
    const auto failed = twice_as_text(-1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Failure::Bad);
    EXPECT_TRUE(check(1));
    EXPECT_EQ(check(-1).error(), Failure::Bad);
    EXPECT_EQ(parse(-1).value_or(7), 7);
    EXPECT_EQ(parse(2).ok(), 4);
    EXPECT_EQ(parse(-2).ok(), std::nullopt);
}

TEST(Result, ReadingTheWrongSideIsAnInternalFailure) {
    // Must exist before the wrong reads, because the last check searches it for the message they
    // log.
    vbase::log::ScopedCapture capture;
    const auto value = parse(1);
    EXPECT_THROW((void)value.error(), vbase::InternalFailure);
    const auto error = parse(-1);
    EXPECT_THROW((void)error.value(), vbase::InternalFailure);
    EXPECT_FALSE(capture.find("Result: value read from an error").empty());
}

TEST(Result, SameTypeOnBothSides) {
    // With equal types only the err() wrapper marks an error; a bare string becomes the value.
    const vbase::Result<std::string, std::string> ok = std::string("fine");
    const vbase::Result<std::string, std::string> bad = vbase::err(std::string("broken"));
    EXPECT_EQ(*ok, "fine");
    EXPECT_EQ(bad.error(), "broken");
}

TEST(ErrorChain, CausesOnIndentedLines) {
    const std::vector<std::string> causes = {"IO error: No such file or directory", "os error 2"};
    EXPECT_EQ(vbase::display_error_chain("Failed to load lens profile", causes),
              "Failed to load lens profile\nCaused by:\n    IO error: No such file or directory\n    os error 2");
    EXPECT_EQ(vbase::display_error_chain("Alone", {}), "Alone");
}

}  // namespace
