#pragma once
// The normalised description of the camera that made a file; the lens database is keyed by
// its composed `identifier`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace motilog {
struct TelemetryInput;
}  // namespace motilog

namespace vantorix_core {

struct CameraIdentifier {
    std::string brand;  // display name of the camera type
    std::string model;  // without the brand, trimmed
    std::string lens_model;
    std::string lens_info;               // lens mode or focal length text, or a Sony lens hash
    std::optional<double> focal_length;  // millimetres
    std::string camera_setting;
    std::uint64_t fps = 0;  // frames per second × 1000
    std::uint64_t video_width = 0;
    std::uint64_t video_height = 0;
    std::string additional;  // stabilisation state
    std::string identifier;  // composed from the fields above; empty when it cannot be

    friend bool operator==(const CameraIdentifier&, const CameraIdentifier&) = default;

    // Describes the camera from a reader's result: the camera type and model, then the tags
    // of the first samples by the rules of the camera's family. Never fails; what is missing
    // stays empty. Logs the record at debug level.
    static CameraIdentifier from_telemetry(const motilog::TelemetryInput& input, std::uint64_t video_width,
                                           std::uint64_t video_height, double fps);

    // brand-model-lens_model-lens_info-WxH@fps-additional without blanks, runs of dashes
    // shortened, dashes trimmed, in lower case; empty unless brand, model and lens_info
    // are all set.
    std::string compose_identifier() const;

    // CameraIdentifier { brand: "GoPro", …, identifier: "…" }; `multi_line` puts every
    // field on a line of its own.
    std::string fmt_debug(bool multi_line = false) const;
};

// Names of models that share their lens profiles with an earlier model: "hero12" and
// "hero13" become "hero11", and "hero11blackmini" becomes "hero11black".
std::string normalize_gopro_model(std::string_view text);

}  // namespace vantorix_core
