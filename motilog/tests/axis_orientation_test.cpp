#include "motilog/axis_orientation.hpp"

#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using motilog::Vector3d;

TEST(AxisOrientation, LettersPickAndNegateComponents) {
    const Vector3d v{1.0, 2.0, 3.0};
    const struct {
        const char* text;
        Vector3d expected;
    } cases[] = {
        {"XYZ", {1, 2, 3}},   {"ZYx", {3, 2, -1}},  {"xyz", {-1, -2, -3}},
        {"YXz", {2, 1, -3}},  {"XYZW", {1, 2, 3}},  {"zzz", {-3, -3, -3}},
    };
    for (const auto& c : cases) EXPECT_EQ(motilog::apply_axis_orientation(v, c.text), c.expected) << c.text;

    // Negation flips the sign of zero too.
    const auto negated_zero = motilog::apply_axis_orientation({0.0, 0.0, 0.0}, "xYZ");
    EXPECT_TRUE(std::signbit(negated_zero[0]));
    EXPECT_TRUE(motilog::parse_axis_orientation("XYZ")->is_identity());
    EXPECT_FALSE(motilog::parse_axis_orientation("XYz")->is_identity());
}

TEST(AxisOrientation, InvalidTextsLogAndLeaveTheAxes) {
    vbase::log::ScopedCapture capture;
    const Vector3d v{1.0, 2.0, 3.0};
    EXPECT_EQ(motilog::apply_axis_orientation(v, "XQZ"), v);
    EXPECT_EQ(motilog::apply_axis_orientation(v, "XY"), v);
    EXPECT_EQ(motilog::apply_axis_orientation(v, ""), v);
    EXPECT_EQ(capture.find("Invalid orientation Q").size(), 1u);
    EXPECT_EQ(capture.find("Invalid orientation XY").size(), 1u);
    EXPECT_FALSE(motilog::parse_axis_orientation("1YZ").has_value());
}

}  // namespace
