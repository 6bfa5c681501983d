#pragma once
// The interface every smoothing algorithm implements, and the horizon-lock settings kept
// beside the list of algorithms in the core's smoothing state.
#include "vantorix_core/orientation_map.hpp"
#include "vbase/json.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

}  // namespace vantorix_core::smoothing
