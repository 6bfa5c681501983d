/*
 * Checks the interpolation of three-coordinate points over uneven positions in three ways:
 * hand-written values at the knots and range limits, straight lines that must come back exactly,
 * and a curve compared with a separately written Hermite segment. Positions are valid from the
 * first point up to but not including the last, which is why the loops stop short of the end.
 * Where an interval lacks an outer neighbour, the expected values use a reflected point.
 */
#include "vantorix_core/gyro_source/splines.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using vantorix_core::StabSpline;
namespace splines = vantorix_core::gyro_source::splines;
using Value = std::array<double, 3>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<StabSpline::Point> line_points(std::size_t n, double t0, double spacing) {
    // Three coordinates on straight lines of different slopes in t.
    std::vector<StabSpline::Point> points;
    for (std::size_t i = 0; i < n; ++i) {
        // Computed from the index rather than by adding up, so the positions gather no rounding
        // error.
        const double t = t0 + spacing * static_cast<double>(i);
        points.push_back({t, {3.0 * t - 7.0, -0.5 * t, 12.0}});
    }
    return points;
}

TEST(SplineEvaluate, RangeAndKnots) {
    const std::vector<StabSpline::Point> two = {{0, {0, 0, 0}}, {10, {10, -10, 4}}};
    const std::vector<StabSpline::Point> four = {
        {0, {1, 2, 3}}, {4, {5, -1, 0}}, {9, {2, 2, 2}}, {20, {-3, 7, 1}}};
    // The two points at 10 enclose an interval of zero length, where a parameter of (t − start) /
    // length would be 0 / 0. The lookup has to settle on the interval that starts at the later
    // point.
    const std::vector<StabSpline::Point> repeated = {{0, {0, 0, 0}}, {10, {1, 1, 1}}, {10, {2, 2, 2}}, {20, {3, 3, 3}}};
    const std::vector<StabSpline::Point> one = {{0, {1, 1, 1}}};
    const struct {
        const char* name;
        const std::vector<StabSpline::Point>& points;
        double position;
        std::optional<Value> expected;
    } cases[] = {
        {"midway between two points on a line", two, 5, Value{5, -5, 2}},
        {"the first point", two, 0, Value{0, 0, 0}},
        {"exactly the last point", two, 10, std::nullopt},
        {"before the first point", two, -0.001, std::nullopt},
        {"after the last point", two, 10.001, std::nullopt},
        {"NaN position", two, kNaN, std::nullopt},
        {"a single point", one, 0, std::nullopt},
        {"an inner point gives its own values", four, 4, Value{5, -1, 0}},
        {"another inner point", four, 9, Value{2, 2, 2}},
        {"exactly the last of four", four, 20, std::nullopt},
        {"a repeated position takes the later point", repeated, 10, Value{2, 2, 2}},
    };
    for (const auto& c : cases) {
        // Compared without tolerance, as an inner point must return its stored values bit for bit.
        EXPECT_EQ(splines::evaluate(c.points, c.position), c.expected) << c.name;
    }
    EXPECT_EQ(splines::evaluate({}, 0.0), std::nullopt);
}

TEST(SplineEvaluate, StraightLineThroughEvenlySpacedPointsIsExact) {
    // Inner intervals and both ends, whose missing neighbours are reflections; positions and
    // values are exact binary fractions, so the result must be exact too.
    for (const std::size_t n : {2u, 3u, 4u, 7u}) {
        const auto points = line_points(n, -8.0, 4.0);
        const double last = points.back().position;
        // The step of 0.75 and the spacing of 4 are exact in binary, so t and its fraction of the
        // interval carry no error: t = −7.25 is 0.1875 of the way and gives −28.75 in the first
        // coordinate. The bound is strict because the last position yields no value.
        for (double t = -8.0; t < last; t += 0.75) {
            const auto v = splines::evaluate(points, t);
            ASSERT_TRUE(v) << n << " points at " << t;
            EXPECT_EQ(*v, (Value{3.0 * t - 7.0, -0.5 * t, 12.0})) << n << " points at " << t;
        }
    }
}

// Catmull-Rom written independently as a cubic Hermite segment with tangents (p2 − p0) / 2
// and (p3 − p1) / 2 in the interval's own parameter.
double hermite(double p0, double p1, double p2, double p3, double u) {
    // The tangents leave out the spacing of the knots, so uneven positions matter only through u.
    // At u = 0 the weights leave p1, and at u = 1 they leave p2.
    const double m1 = 0.5 * (p2 - p0), m2 = 0.5 * (p3 - p1);
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u;
    const double h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    return h00 * p1 + h10 * m1 + h01 * p2 + h11 * m2;
}

TEST(SplineEvaluate, MatchesTheHermiteFormOnACurve) {
    std::vector<StabSpline::Point> points;
    const std::vector<double> ts = {0, 1.5, 2, 4.75, 5, 9};  // uneven: the parameter is per interval
    for (const double t : ts) points.push_back({t, {std::sin(t), t * t, std::exp(-t)}});
    // Continues the line from b through a by one more step: reflect(1, 3) is −1.
    const auto reflect = [](double a, double b) { return 2 * a - b; };
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        // Stops at 0.999 because u = 1 belongs to the next interval, or in the last interval to no
        // interval.
        for (const double u : {0.0, 0.1, 0.5, 0.77, 0.999}) {
            const double t = ts[i] + u * (ts[i + 1] - ts[i]);
            const auto v = splines::evaluate(points, t);
            ASSERT_TRUE(v) << t;
            // Recomputed from the rounded t, so that both sides are compared at the position that
            // evaluate actually received.
            const double uu = (t - ts[i]) / (ts[i + 1] - ts[i]);
            for (std::size_t k = 0; k < 3; ++k) {
                const double p1 = points[i].value[k], p2 = points[i + 1].value[k];
                const double p0 = i > 0 ? points[i - 1].value[k] : reflect(p1, p2);
                const double p3 = i + 2 < points.size() ? points[i + 2].value[k] : reflect(p2, p1);
                EXPECT_NEAR((*v)[k], hermite(p0, p1, p2, p3, uu), 1e-12) << "t " << t << " coordinate " << k;
            }
        }
    }
}

}  // namespace
