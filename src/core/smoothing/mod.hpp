#pragma once
// The interface every smoothing algorithm implements, the core's list of the four
// algorithms with the horizon-lock settings kept beside it, and the trim-range bridging
// that "Default" and "Plain 3D" share.
#include "vantorix_core/orientation_map.hpp"
#include "vbase/json.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix_core::stabilization {
struct ComputeParams;
}

namespace vantorix_core::smoothing {

// Small value objects behind an owning pointer; only `set_parameter` changes one, so any
// number of threads may call the other operations at once.
class SmoothingAlgorithm {
public:
    virtual ~SmoothingAlgorithm() = default;

    virtual std::unique_ptr<SmoothingAlgorithm> clone_box() const = 0;
    // The display name, also the key by which a project selects the algorithm.
    virtual std::string name() const = 0;
    // A JSON array of parameter descriptions, built from the current values.
    virtual vbase::Json parameters_json() const = 0;
    virtual vbase::Json status_json() const = 0;
    // An unknown name changes nothing.
    virtual void set_parameter(std::string_view name, double value) = 0;
    // An unknown name gives 0.
    virtual double get_parameter(std::string_view name) const = 0;
    virtual std::uint64_t checksum() const = 0;
    // The smoothed orientations, with exactly the timestamps of the input. `duration_ms` is
    // the gyro data's duration.
    virtual OrientationMap smooth(const OrientationMap& orientations, double duration_ms,
                                  const stabilization::ComputeParams& params) const = 0;
};

struct HorizonLockSettings {
    double amount = 0.0;  // percent; 100 levels fully
    double roll = 0.0;    // degrees
    bool enabled = false;
};

// The core's smoothing state: the four algorithms in their fixed order ("No smoothing",
// "Default", "Plain 3D", "Fixed camera"), the selected one and the horizon lock. The list
// never changes length or order.
struct Smoothing {
    static constexpr std::size_t kDefaultIndex = 1;

    std::vector<std::unique_ptr<SmoothingAlgorithm>> algorithms;
    std::size_t current_id = kDefaultIndex;
    HorizonLockSettings horizon_lock{.amount = 100.0, .roll = 0.0, .enabled = false};

    // The four with their initial values, "Default" selected.
    Smoothing();
    Smoothing(const Smoothing& other);
    Smoothing& operator=(const Smoothing& other);
    Smoothing(Smoothing&&) noexcept = default;
    Smoothing& operator=(Smoothing&&) noexcept = default;

    const SmoothingAlgorithm& current() const { return *algorithms[current_id]; }
    SmoothingAlgorithm& current() { return *algorithms[current_id]; }
    // Every algorithm's name, in list order.
    std::vector<std::string> names() const;
    // An index beyond the list selects its last entry.
    void set_current(std::size_t index);
    // The algorithm of that name; a name that none has selects "Default".
    void select_by_name(std::string_view name);
};

// Either the caller's map itself or a changed copy; read both through `get`.
class MaybeOwnedOrientations {
public:
    // `map` must outlive the result.
    static MaybeOwnedOrientations borrow(const OrientationMap& map) {
        MaybeOwnedOrientations r;
        r.borrowed_ = &map;
        return r;
    }
    static MaybeOwnedOrientations own(OrientationMap map) {
        MaybeOwnedOrientations r;
        r.owned_ = std::move(map);
        return r;
    }
    const OrientationMap& get() const { return owned_ ? *owned_ : *borrowed_; }
    bool owned() const { return owned_.has_value(); }

private:
    MaybeOwnedOrientations() = default;
    const OrientationMap* borrowed_ = nullptr;
    std::optional<OrientationMap> owned_;
};

// The orientations with every entry that is not finite replaced by the nearest finite one
// before it (after it, for entries before the first finite one): the running filters of the
// algorithms would otherwise take the NaN in and carry it over the whole clip. The input as
// it is when every entry is finite, or when none is.
MaybeOwnedOrientations finite_orientations(const OrientationMap& orientations);

// Keeps the motion outside the trim ranges out of the smoothing. Samples before the first
// range take the orientation of the first sample in it, samples after the last range that
// of the last sample before its end, and in a gap the path turns from the first sample
// after one range towards the first sample of the next, in proportion to time. The ranges
// are (start, end) fractions of `video_duration_ms`, ascending. Without `trim_range_only`
// or without ranges the input comes back as it is.
MaybeOwnedOrientations trimmed_orientations(const OrientationMap& orientations, double video_duration_ms,
                                            bool trim_range_only,
                                            const std::vector<std::pair<double, double>>& trim_ranges);

}  // namespace vantorix_core::smoothing
