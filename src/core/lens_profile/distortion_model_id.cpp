#include "vantorix_core/lens_profile/distortion_model_id.hpp"

#include <array>

namespace vantorix_core::lens_profile {

namespace {

constexpr std::array<std::string_view, 11> kNames = {
    "opencv_fisheye",  "opencv_standard",  "poly3",           "poly5",
    "ptlens",          "insta360",         "sony",            "gopro_superview",
    "gopro6_superview", "gopro_hyperview", "digital_stretch",
};

}  // namespace

DistortionModel::Id DistortionModel::from_name(std::string_view name) {
    // Id 0 is the fallback of every unknown name, so its own name needs no comparison.
    for (std::size_t id = 1; id < kNames.size(); ++id) {
        if (kNames[id] == name) return static_cast<Id>(id);
    }
    return OpenCVFisheye;
}

std::string_view DistortionModel::name(Id id) {
    return id < kNames.size() ? kNames[id] : std::string_view{};
}

}  // namespace vantorix_core::lens_profile
