#pragma once
// Values of one number keyed at times, as a host's keyframes on its time line are: the
// parameters' and the layer streams' of the test host.
#include <algorithm>
#include <iterator>
#include <vector>

namespace testhost {

struct TimeKey {
    double seconds;
    double value;
};

// The value at `seconds` of keys in time order: linear between two keys, held before the first
// and after the last; 0 without keys.
inline double value_at(const std::vector<TimeKey>& keys, double seconds) {
    if (keys.empty()) return 0.0;
    if (seconds <= keys.front().seconds) return keys.front().value;
    if (seconds >= keys.back().seconds) return keys.back().value;
    const auto after =
        std::upper_bound(keys.begin(), keys.end(), seconds, [](double t, const TimeKey& k) { return t < k.seconds; });
    const TimeKey& a = *std::prev(after);
    const TimeKey& b = *after;
    return a.value + (seconds - a.seconds) / (b.seconds - a.seconds) * (b.value - a.value);
}

// `keys` in time order, keys of one time in the order given.
inline void sort_by_time(std::vector<TimeKey>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const TimeKey& a, const TimeKey& b) { return a.seconds < b.seconds; });
}

}  // namespace testhost
