#include "smoothing_test_support.hpp"

#include "vantorix_core/smoothing/mod.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using smoothing_test::kDeg;
using vantorix_core::OrientationMap;
using vantorix_core::smoothing::trimmed_orientations;

// Every sample a different turn about z, so that each one is recognisable by its angle.
OrientationMap numbered(std::int64_t count, std::int64_t step_us) {
    return smoothing_test::path_about(2, count, step_us, [](double s) { return (10.0 + 7.0 * s) * kDeg; });
}

TEST(TrimmedOrientations, WithoutFlagOrRangesTheInputItself) {
    const OrientationMap path = numbered(5, 1000);
    for (const bool flag : {false, true}) {
        const auto ranges = flag ? std::vector<std::pair<double, double>>{} : std::vector<std::pair<double, double>>{{0.2, 0.4}};
        const auto trimmed = trimmed_orientations(path, 5.0, flag, ranges);
        EXPECT_FALSE(trimmed.owned());
        EXPECT_EQ(&trimmed.get(), &path);
    }
}

TEST(TrimmedOrientations, HoldsOutsideAndBridgesGaps) {
    const struct {
        const char* name;
        std::int64_t count, step_us;
        double video_ms;
        std::vector<std::pair<double, double>> ranges;
        // Per sample, the timestamp whose input orientation it takes, or -1 where it turns
        // between two samples (checked below).
        std::vector<std::int64_t> source;
    } cases[] = {
        // (0.25, 0.75) of 4 s: before 1 s the first sample at or after 1 s; after 3 s the last
        // one strictly before 3 s; 3 s itself lies in the range.
        {"one range", 9, 500000, 4000.0, {{0.25, 0.75}},
         {1000000, 1000000, 1000000, 1500000, 2000000, 2500000, 3000000, 2500000, 2500000}},
        // (0, 0.4) and (0.6, 1) of 10 s: the first sample after 4 s keeps its own; later ones
        // turn towards the first sample at or after 6 s.
        {"gap", 21, 500000, 10000.0, {{0.0, 0.4}, {0.6, 1.0}},
         {0, 500000, 1000000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000, 4500000, -1, -1,
          6000000, 6500000, 7000000, 7500000, 8000000, 8500000, 9000000, 9500000, 10000000}},
        // The second range starts after the last sample: nothing to turn towards.
        {"range after the end", 9, 1000000, 10000.0, {{0.0, 0.3}, {0.9, 1.0}},
         {0, 1000000, 2000000, 3000000, 4000000, 5000000, 6000000, 7000000, 8000000}},
        // Bounds round half away from zero: 0.5 µs to 1, 2.5 µs to 3 (neither truncated nor
        // rounded to even).
        {"bounds round half away", 6, 1, 1.0, {{0.0005, 0.0025}}, {1, 1, 2, 3, 2, 2}},
        // A range that ends before the first sample leaves nothing to hold.
        {"range before the start", 4, 1000, 100.0, {{-0.5, -0.25}}, {0, 1000, 2000, 3000}},
    };
    for (const auto& c : cases) {
        const OrientationMap path = numbered(c.count, c.step_us);
        const auto trimmed = trimmed_orientations(path, c.video_ms, true, c.ranges);
        ASSERT_TRUE(trimmed.owned()) << c.name;
        const OrientationMap& out = trimmed.get();
        ASSERT_EQ(out.size(), path.size()) << c.name;
        std::size_t i = 0;
        for (const auto& [ts, q] : out) {
            ASSERT_TRUE(path.count(ts)) << c.name;
            const std::int64_t from = c.source[i++];
            if (from >= 0) {
                EXPECT_EQ(q, path.at(from)) << c.name << " at " << ts;
                continue;
            }
            // Turning about the same axis, slerp moves the angle in proportion to time:
            // from 4.5 s towards 6 s.
            const double f = static_cast<double>(ts - 4500000) / 1500000.0;
            const double a0 = smoothing_test::angle_about(2, path.at(4500000));
            const double a1 = smoothing_test::angle_about(2, path.at(6000000));
            EXPECT_NEAR(smoothing_test::angle_about(2, q), a0 + f * (a1 - a0), 1e-14) << c.name << " at " << ts;
        }
    }
}

}  // namespace
