#pragma once
// "Fixed camera": the view holds one direction given by roll, pitch and yaw (degrees), as
// if the camera stood on a tripod; keyframed angles make the direction follow them.
#include "vantorix_core/smoothing/mod.hpp"

namespace vantorix_core::smoothing::fixed {

inline constexpr std::string_view kLogTarget = "vantorix_core::smoothing::fixed";

class FixedCamera final : public SmoothingAlgorithm {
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

    // The orientation of three angles in degrees, in the angles' own frame, where yaw 0
    // looks along world −Y.
    static vbase::Quat orientation_from_angles(double roll, double pitch, double yaw);
    // The same view in the frame of the integrated camera orientations, where a level camera
    // starts looking along world +Y: what `smooth` hands out. All angles 0 give the level
    // camera looking forward (90° about X); yaw turns about the vertical.
    static vbase::Quat view_from_angles(double roll, double pitch, double yaw);

private:
    // Degrees; not limited to the sliders' ranges.
    double roll_ = 0.0;
    double pitch_ = 0.0;
    double yaw_ = 0.0;
};

}  // namespace vantorix_core::smoothing::fixed
