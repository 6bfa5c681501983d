/*
 * Computes the coefficients of a second-order low-pass filter and runs a sliding median. The
 * median holds its window twice: in a ring by arrival, which tells the value to drop next, and
 * split by size into low_ and high_, whose border is the median. A push must update both views, or
 * a later eviction looks for a value that is not there.
 */
#include "vantorix_core/gyro_source/imu_filters.hpp"

#include <cmath>
#include <compare>

namespace vantorix_core::gyro_source::imu_filters {

std::string_view filter_error_name(FilterError error) {
    switch (error) {
        case FilterError::OutsideNyquist: return "OutsideNyquist";
    }
    return "Unknown";
}

vbase::Result<LowPassCoefficients, FilterError> low_pass_coefficients(double normalized_cutoff) {
    // Written as a negation so that NaN, which fails the comparison, is refused too.
    if (!(normalized_cutoff < 1.0)) return vbase::err(FilterError::OutsideNyquist);
    constexpr double kPi = 3.141592653589793;
    const double omega = kPi * normalized_cutoff;
    const double cos_omega = std::cos(omega);
    const double alpha = std::sin(omega) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    LowPassCoefficients c;
    // Dividing by a0 scales the leading feedback coefficient to 1. At a cutoff of 0.5, b0 = 0.293,
    // b1 = 0.586, a1 = 0 and a2 = 0.172; b0 + b1 + b2 equals 1 + a1 + a2, which is unit gain at
    // zero frequency.
    c.b0 = (1.0 - cos_omega) / 2.0 / a0;
    c.b1 = (1.0 - cos_omega) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cos_omega / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

// Plain < gives no valid order once a NaN is present; this one places NaN too, so it can be found
// again on eviction.
bool RunningMedian::TotalLess::operator()(double a, double b) const {
    return std::strong_order(a, b) == std::strong_ordering::less;
}

RunningMedian::RunningMedian(std::size_t window) : window_(window < 1 ? 1 : window) {}

// With a window of 3, pushing 5, 1, 9, 2 returns 5, 1, 5, 2: the window fills gradually, and an
// even count gives the lower middle value, not an average.
double RunningMedian::push(double value) {
    if (ring_.size() == window_) {
        const double oldest = ring_[head_];
        ring_[head_] = value;
        head_ = (head_ + 1) % window_;
        // The oldest value sits in exactly one of the two sets.
        if (auto it = low_.find(oldest); it != low_.end()) {
            low_.erase(it);
        } else {
            high_.erase(high_.find(oldest));
        }
    } else {
        ring_.push_back(value);
    }
    // Either set may be empty after the removal; the value joins the side it belongs to.
    const TotalLess less;
    if (!low_.empty() && !less(*low_.rbegin(), value)) {
        low_.insert(value);
    } else if (!high_.empty() && !less(value, *high_.begin())) {
        high_.insert(value);
    } else {
        low_.insert(value);
    }
    rebalance();
    return *low_.rbegin();
}

// Leaves low_ with half the values, rounded up, so its largest is the median and it is never empty
// after a push.
void RunningMedian::rebalance() {
    const std::size_t count = low_.size() + high_.size();
    const std::size_t want_low = (count + 1) / 2;
    while (low_.size() > want_low) {
        auto largest = std::prev(low_.end());
        high_.insert(*largest);
        low_.erase(largest);
    }
    while (low_.size() < want_low) {
        auto smallest = high_.begin();
        low_.insert(*smallest);
        high_.erase(smallest);
    }
}

}  // namespace vantorix_core::gyro_source::imu_filters
