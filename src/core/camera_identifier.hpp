#pragma once
// The normalised description of the camera that made a file; the lens database is keyed by
// its composed `identifier`.
#include <cstdint>
#include <optional>
#include <string>

namespace vantorix_core {

struct CameraIdentifier {
    std::string brand;
    std::string model;
    std::string lens_model;
    std::string lens_info;
    std::optional<double> focal_length;  // millimetres
    std::string camera_setting;
    std::uint64_t fps = 0;  // frames per second × 1000
    std::uint64_t video_width = 0;
    std::uint64_t video_height = 0;
    std::string additional;
    std::string identifier;

    friend bool operator==(const CameraIdentifier&, const CameraIdentifier&) = default;
};

}  // namespace vantorix_core
