#pragma once
// The two filters that smooth motion data: a second-order low-pass section and a running
// median. Parameters, derived coefficients and running state stay apart.
#include "vbase/result.hpp"

#include <cstddef>
#include <set>
#include <string_view>
#include <vector>

namespace vantorix_core::gyro_source::imu_filters {

enum class FilterError { OutsideNyquist };
std::string_view filter_error_name(FilterError error);

struct LowPassCoefficients {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// A low-pass section with Q = 1/√2 for a cutoff normalised as cutoff / (2 · sample rate).
// Stored projects rely on that normalisation, which puts the -3 dB point of one pass at a
// quarter of the cutoff; 1 and above cannot be built.
vbase::Result<LowPassCoefficients, FilterError> low_pass_coefficients(double normalized_cutoff);

// Transposed direct form II, state starting at 0.
class LowPassSection {
public:
    explicit LowPassSection(const LowPassCoefficients& c) : c_(c) {}
    double run(double x) {
        const double y = c_.b0 * x + s1_;
        s1_ = c_.b1 * x - c_.a1 * y + s2_;
        s2_ = c_.b2 * x - c_.a2 * y;
        return y;
    }

private:
    LowPassCoefficients c_;
    double s1_ = 0.0;
    double s2_ = 0.0;
};

// The median of the last `window` values pushed (of all values while fewer have been
// pushed); with an even count, the lower of the two middle values. O(log window) per value.
class RunningMedian {
public:
    // `window` ≥ 1 slots; the caller bounds it (a window longer than its input never fills).
    explicit RunningMedian(std::size_t window);
    double push(double value);

private:
    // IEEE total order, so that NaN and signed zeros keep the sets well ordered and every
    // removal finds the very value that went in.
    struct TotalLess {
        bool operator()(double a, double b) const;
    };
    void rebalance();

    std::size_t window_;
    std::vector<double> ring_;  // the values in the window, oldest at head_ once full
    std::size_t head_ = 0;
    std::multiset<double, TotalLess> low_;   // the (k + 1) / 2 smallest; the median is the largest
    std::multiset<double, TotalLess> high_;  // the rest
};

}  // namespace vantorix_core::gyro_source::imu_filters
