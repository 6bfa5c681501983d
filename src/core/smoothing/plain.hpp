#pragma once
// "Plain 3D": an exponential filter on the whole orientation, stepped by slerp, run forwards
// and then backwards so that the result does not lag. One time constant sets the strength.
#include "vantorix_core/smoothing/mod.hpp"

namespace vantorix_core::smoothing::plain {

inline constexpr std::string_view kLogTarget = "vantorix_core::smoothing::plain";

class Plain3D final : public SmoothingAlgorithm {
public:
    std::unique_ptr<SmoothingAlgorithm> clone_box() const override;
    std::string name() const override;
    vbase::Json parameters_json() const override;
    vbase::Json status_json() const override;
    void set_parameter(std::string_view name, double value) override;
    double get_parameter(std::string_view name) const override;
    std::uint64_t checksum() const override;
    OrientationMap smooth(const OrientationMap& orientations, double duration_ms,
                          const stabilization::ComputeParams& params) const override;

private:
    // Seconds; 0 or less, or NaN, is no smoothing.
    double time_constant_ = 0.25;
    bool trim_range_only_ = true;
};

}  // namespace vantorix_core::smoothing::plain
