#pragma once
// Lens model and digital lens ids, as lens profiles name them in `distortion_model` and
// `digital_lens`. The distortion maths itself lives with the stabilization core.
#include <cstdint>
#include <string_view>

namespace vantorix_core::lens_profile {

struct DistortionModel {
    enum Id : std::uint8_t {
        // Lens models.
        OpenCVFisheye = 0,
        OpenCVStandard = 1,
        Poly3 = 2,
        Poly5 = 3,
        PTLens = 4,
        Insta360 = 5,
        Sony = 6,
        // Digital lenses, applied on top of a lens model.
        GoProSuperview = 7,
        GoPro6Superview = 8,
        GoProHyperview = 9,
        DigitalStretch = 10,
        // Where an optional digital lens is held as one byte: the profile names none.
        NoDigitalLens = 11,
    };

    // Exact, case-sensitive match against the names of ids 1 to 10; every other name,
    // "opencv_fisheye" and the empty name included, gives 0. Never gives NoDigitalLens.
    static Id from_name(std::string_view name);

    // The profile text of an id 0-10; empty for NoDigitalLens and out-of-range values.
    static std::string_view name(Id id);

    static constexpr bool is_digital_lens(Id id) { return id >= GoProSuperview && id <= DigitalStretch; }
};

}  // namespace vantorix_core::lens_profile

namespace vantorix_core {
using lens_profile::DistortionModel;
}  // namespace vantorix_core
