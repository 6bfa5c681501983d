#pragma once
// "Default": a first-order exponential filter on orientations, run forwards and then
// backwards, whose coefficient moves from that of `max_smoothness` at rest towards that of
// `alpha_0_1s` as the camera turns faster. A refinement pass then smooths again, weighted
// by how far the first result strayed from the measured path. With `per_axis` the
// rotations about the three axes get coefficients of their own.
#include "vantorix_core/smoothing/mod.hpp"

namespace vantorix_core::smoothing::default_algo {

inline constexpr std::string_view kLogTarget = "vantorix_core::smoothing::default_algo";

class DefaultAlgo final : public SmoothingAlgorithm {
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
    // Scales of the velocity limit: one for the whole rotation, or one per axis
    // (pitch: about x, yaw: about y, roll: about z). Not limited to the sliders' ranges.
    double smoothness_ = 0.5;
    double smoothness_pitch_ = 0.5;
    double smoothness_yaw_ = 0.5;
    double smoothness_roll_ = 0.5;
    double max_smoothness_ = 1.0;  // s, time constant at rest
    double alpha_0_1s_ = 0.1;      // s, time constant at the velocity limit and of the velocity filter
    bool per_axis_ = false;
    // No parameter reaches it, so it stays set: the velocity limit is halved and the
    // refinement pass runs. It is part of the checksum.
    bool refinement_pass_ = true;
    bool trim_range_only_ = true;
};

}  // namespace vantorix_core::smoothing::default_algo
