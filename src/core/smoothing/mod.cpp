/*
 * Keeps the list of algorithms with its selection, and prepares orientation maps for the running
 * filters. Copying the state clones each algorithm, so two copies never share parameters. The two
 * map functions borrow the input when there is nothing to change and otherwise edit a copy.
 * Neither adds or removes a timestamp.
 */
#include "vantorix_core/smoothing/mod.hpp"

#include "vantorix_core/smoothing/default_algo.hpp"
#include "vantorix_core/smoothing/fixed.hpp"
#include "vantorix_core/smoothing/none.hpp"
#include "vantorix_core/smoothing/plain.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vantorix_core::smoothing {

Smoothing::Smoothing() {
    // The order is part of the contract: `kDefaultIndex` is 1, so `DefaultAlgo` has to stay
    // second.
    algorithms.reserve(4);
    algorithms.push_back(std::make_unique<none::NoSmoothing>());
    algorithms.push_back(std::make_unique<default_algo::DefaultAlgo>());
    algorithms.push_back(std::make_unique<plain::Plain3D>());
    algorithms.push_back(std::make_unique<fixed::FixedCamera>());
}

Smoothing::Smoothing(const Smoothing& other) : current_id(other.current_id), horizon_lock(other.horizon_lock) {
    algorithms.reserve(other.algorithms.size());
    // The list holds owning pointers to an abstract type, so only the virtual `clone_box` can copy
    // the concrete object with its parameter values.
    for (const auto& algorithm : other.algorithms) algorithms.push_back(algorithm->clone_box());
}

Smoothing& Smoothing::operator=(const Smoothing& other) {
    // The clone is built in full before the move assignment replaces anything, so an exception
    // while cloning leaves this object as it was.
    if (this != &other) *this = Smoothing(other);
    return *this;
}

std::vector<std::string> Smoothing::names() const {
    std::vector<std::string> names;
    names.reserve(algorithms.size());
    for (const auto& algorithm : algorithms) names.push_back(algorithm->name());
    return names;
}

// With four entries, index 9 selects entry 3. The list must not be empty, or `size() - 1` would
// wrap round.
void Smoothing::set_current(std::size_t index) { current_id = std::min(index, algorithms.size() - 1); }

void Smoothing::select_by_name(std::string_view name) {
    const auto found =
        std::find_if(algorithms.begin(), algorithms.end(), [&](const auto& algorithm) { return algorithm->name() == name; });
    // The comparison is exact, including case, and the first match wins.
    current_id = found != algorithms.end() ? static_cast<std::size_t>(std::distance(algorithms.begin(), found)) : kDefaultIndex;
}

namespace {

// A sample held by value, so it stays valid while the working copy is being rewritten.
struct Anchor {
    std::int64_t t = 0;
    vbase::Quat q;
};

// The first input sample at or after `t`.
std::optional<Anchor> first_at_or_after(const OrientationMap& map, std::int64_t t) {
    const auto it = map.lower_bound(t);
    if (it == map.end()) return std::nullopt;
    return Anchor{it->first, it->second};
}

// The last input sample strictly before `t`.
std::optional<Anchor> last_before(const OrientationMap& map, std::int64_t t) {
    const auto it = map.lower_bound(t);
    if (it == map.begin()) return std::nullopt;
    const auto prev = std::prev(it);
    return Anchor{prev->first, prev->second};
}

}  // namespace

MaybeOwnedOrientations finite_orientations(const OrientationMap& orientations) {
    const auto finite = [](const auto& entry) {
        const vbase::Quat& q = entry.second;
        return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    };
    // The first finite entry serves as the test for "none is finite" and as the seed for the
    // entries before it.
    const auto first_finite = std::find_if(orientations.begin(), orientations.end(), finite);
    // Nothing to hold on to, or nothing to replace.
    if (first_finite == orientations.end() || std::all_of(orientations.begin(), orientations.end(), finite)) {
        return MaybeOwnedOrientations::borrow(orientations);
    }
    OrientationMap copy = orientations;
    // Seeding with the first finite value fills leading gaps too: NaN, A, NaN, B becomes A, A, A,
    // B.
    vbase::Quat held = first_finite->second;
    for (auto& entry : copy) {
        if (finite(entry)) {
            held = entry.second;
        } else {
            entry.second = held;
        }
    }
    return MaybeOwnedOrientations::own(std::move(copy));
}

MaybeOwnedOrientations trimmed_orientations(const OrientationMap& orientations, double video_duration_ms,
                                            bool trim_range_only,
                                            const std::vector<std::pair<double, double>>& trim_ranges) {
    if (!trim_range_only || trim_ranges.empty()) return MaybeOwnedOrientations::borrow(orientations);

    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    ranges.reserve(trim_ranges.size());
    for (const auto& [start, end] : trim_ranges) {
        // Fractions become microseconds, the unit of the map keys: 0.25 of a 10,000 ms video is
        // 2,500,000.
        ranges.emplace_back(vbase::to_i64(vbase::round_half_away(start * video_duration_ms * 1000.0)),
                            vbase::to_i64(vbase::round_half_away(end * video_duration_ms * 1000.0)));
    }

    OrientationMap copy = orientations;
    std::size_t current = 0;
    // Equal anchors on both sides mean "hold": samples before the first range all take this
    // orientation. If no sample lies at or after that range's start, both stay empty and the
    // samples keep their values.
    std::optional<Anchor> previous = first_at_or_after(orientations, ranges[0].first);
    std::optional<Anchor> next = previous;
    bool past_last = false;

    for (auto& [t, q] : copy) {
        // A loop rather than a test, since one sample may lie beyond the end of several short
        // ranges at once.
        while (!past_last && t > ranges[current].second) {
            if (current + 1 < ranges.size()) {
                // The first sample past the range opens the gap. Its `q` has not been rewritten
                // yet, so the anchor is the input value.
                previous = Anchor{t, q};
                ++current;
                next = first_at_or_after(orientations, ranges[current].first);
            } else {
                // After the last range the path holds again, and `past_last` stops the loop from
                // advancing `current` beyond the list.
                previous = last_before(orientations, ranges[current].second);
                next = previous;
                past_last = true;
            }
        }
        if (!past_last && ranges[current].first <= t && t <= ranges[current].second) continue;
        if (!previous || !next) continue;

        // Covers the two holds, and keeps the division below from having a zero denominator.
        if (next->t == previous->t) {
            q = previous->q;
            continue;
        }
        // Differences in 128 bits: two 64-bit keys can be further apart than 64 bits hold.
        const double f = static_cast<double>(static_cast<__int128>(t) - previous->t) /
                         static_cast<double>(static_cast<__int128>(next->t) - previous->t);
        // The sample that opens a gap gets its own orientation back exactly, without rounding from
        // `slerp`.
        if (f == 0.0) {
            q = previous->q;
        } else {
            // q and -q are the same rotation; matching the sign makes the interpolation take the
            // shorter way round.
            const vbase::Quat q_next = vbase::dot(next->q, previous->q) < 0.0 ? -next->q : next->q;
            q = vbase::slerp(previous->q, q_next, f);
        }
    }
    return MaybeOwnedOrientations::own(std::move(copy));
}

}  // namespace vantorix_core::smoothing
