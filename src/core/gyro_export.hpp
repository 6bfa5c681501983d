#pragma once
// A clip's camera path as a host script that creates an animated camera layer. The script
// carries its data as one JSON object in its first statement, "var data = {...};", which the
// host plug-in also takes out of the text and applies itself.
#include "vantorix_core/core_manager.hpp"
#include "vbase/quat.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorix_core::gyro_export {

// Frames of one export at most. A frame count is outside input (a project names any
// unsigned number), and each frame costs about a hundred bytes of text; this still covers
// over four hours at 240 frames per second.
inline constexpr std::uint64_t kMaxExportedFrames = std::uint64_t{1} << 22;

// Angles in degrees about the X (pitch), Y (yaw) and Z (roll) axes of a unit quaternion
// q = Rz(roll)·Ry(yaw)·Rx(pitch). At yaw ±90° the split between pitch and roll is open;
// roll is then 0.
struct EulerAngles {
    double pitch = 0.0;
    double yaw = 0.0;
    double roll = 0.0;
};
EulerAngles euler_angles(const vbase::Quat& q);

// The camera path of `manager` in the form that the extension of `file_name` (after its last
// ".") names; "jsx" is the host script, any other extension gives "". `options` is a JSON
// object with the objects "original", "stabilized" and "zooming"; the stabilised
// orientation (the measured one with the smoothed one taken out) is exported only when
// "stabilized"."euler_angles" is true and "original"."euler_angles" is not, the measured one
// otherwise. A flag counts only as the JSON value true, and options that do not read leave
// both flags off. Each key holds the orientation at the time of its frame's middle row, which
// the rendered frame is centred on. Changes nothing; takes only read locks, never one twice.
std::string export_camera_data(std::string_view file_name, std::string_view options, const CoreManager& manager);

// A key of a host's camera: where it goes on the host's time line (seconds), and the host's
// render timestamp (µs) of the frame it shows there, which the export maps onto the clip as a
// render of that frame does.
struct ShownKey {
    double seconds = 0.0;
    std::int64_t shown_us = 0;
};

// The same for a host that shows other clip times at its keys' times than their own (a layer
// that starts later in its comp, is stretched, reversed or remapped): a key for each of `keys`,
// in their order, holding the orientation (and the zoom) of the frame shown there.
std::string export_camera_data(std::string_view file_name, std::string_view options, const CoreManager& manager,
                               std::span<const ShownKey> keys);

namespace detail {
// The same with another bound on the frames; no keys: the clip's own frames.
std::string export_camera_data(std::string_view file_name, std::string_view options, const CoreManager& manager,
                               std::uint64_t max_frames, std::optional<std::span<const ShownKey>> keys = std::nullopt);
}  // namespace detail

}  // namespace vantorix_core::gyro_export
