#include "vantorix_core/gyro_export.hpp"

#include "vantorix_core/project/writer.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/json.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vantorix_core::gyro_export {

namespace {

using vbase::Json;

constexpr std::string_view kLogTarget = "vantorix_core::gyro_export";
constexpr std::string_view kScriptExtension = "jsx";
constexpr std::string_view kScriptHead = "var data = ";
// Everything after the data object; lines after the first are indented by 12 blanks.
constexpr std::string_view kScriptTail =
    ";\n"
    "            var comp = app.project.activeItem;\n"
    "            var VantorixCamera = comp.layers.addCamera(\"VantorixCamera\",[0,0]);\n"
    "            VantorixCamera.inPoint = 0.0;\n"
    "            VantorixCamera.outPoint = data[\"duration_s\"];\n"
    "            VantorixCamera.property(\"orientation\").setValuesAtTimes(data[\"frame_times\"], data[\"orientations\"]);\n"
    "            VantorixCamera.property(\"zoom\").setValue(data[\"zoom\"]);\n"
    // A camera with one lens entry has no per-frame zooms: test the member before its length.
    "            if (data[\"zooms\"] && data[\"zooms\"].length)\n"
    "                VantorixCamera.property(\"zoom\").setValuesAtTimes(data[\"frame_times\"], data[\"zooms\"]);";

// Only the JSON value true sets a flag.
bool flag(const Json& options, std::string_view section) {
    if (!options.is_object()) return false;
    const auto s = options.find(std::string(section));
    if (s == options.end() || !s->is_object()) return false;
    const auto f = s->find("euler_angles");
    return f != s->end() && f->is_boolean() && f->get<bool>();
}

// Whether the stabilised orientation is asked for (the measured one otherwise).
bool wants_stabilized(std::string_view options) {
    const auto parsed = vbase::parse_json(options);
    if (!parsed) return false;
    return !flag(*parsed, "original") && flag(*parsed, "stabilized");
}

}  // namespace

EulerAngles euler_angles(const vbase::Quat& q) {
    const auto [x, y, z, w] = q;
    const double s = 2.0 * (x * z - w * y);
    double pitch = 0.0;
    double yaw = 0.0;
    double roll = 0.0;
    if (std::abs(s) < 1.0) {
        yaw = std::asin(-s);
        const double c = std::cos(yaw);
        pitch = std::atan2(2.0 * (w * x + y * z) / c, (w * w - x * x - y * y + z * z) / c);
        roll = std::atan2(2.0 * (x * y + w * z) / c, (w * w + x * x - y * y - z * z) / c);
    } else if (s <= -1.0) {
        yaw = std::numbers::pi / 2.0;
        pitch = std::atan2(2.0 * (x * y - w * z), 2.0 * (x * z + w * y));
    } else {
        // s ≥ 1, or not a number.
        yaw = -std::numbers::pi / 2.0;
        pitch = -std::atan2(2.0 * (x * y - w * z), -2.0 * (x * z + w * y));
    }
    return EulerAngles{.pitch = pitch * vbase::kRadToDeg,
                       .yaw = yaw * vbase::kRadToDeg,
                       .roll = roll * vbase::kRadToDeg};
}

namespace detail {

std::string export_camera_data(std::string_view file_name, std::string_view options, const CoreManager& manager,
                               std::uint64_t max_frames, std::optional<std::span<const ShownKey>> keys) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || file_name.substr(dot + 1) != kScriptExtension) return {};
    const bool stabilized = wants_stabilized(options);

    double fps = 0.0;
    double duration_ms = 0.0;
    std::uint64_t frames = 0;
    std::size_t lens_params_count = 0;
    std::vector<EulerAngles> angles;
    std::vector<double> shown_ms;  // the clip time of the frame each key holds
    {
        // The core's lock order; all three are released before the lens snapshot below,
        // which takes the same locks itself.
        const auto params = manager.params->read();
        const auto gyro = manager.gyro->read();
        const auto record = gyro->file_metadata->read();

        fps = params->fps_scale ? params->fps * *params->fps_scale : params->fps;
        duration_ms = params->duration_ms;
        frames = keys ? keys->size() : params->num_frames;
        if (frames > max_frames) {
            VLOG_WARN(kLogTarget, "Camera path limited to {} of {} frames", max_frames, frames);
            frames = max_frames;
        }
        lens_params_count = record->lens_params.size();
        const std::vector<double>& frame_offsets = record->per_frame_time_offsets;

        angles.reserve(frames);
        shown_ms.reserve(frames);
        for (std::uint64_t i = 0; i < frames; ++i) {
            // The frame shown at the key's time, on the clip's time line: by default the key's own.
            double frame_ms = static_cast<double>(i) * 1000.0 / fps;
            std::uint64_t frame = i;
            if (keys) {
                frame_ms = static_cast<double>(params->clip_timestamp((*keys)[i].shown_us)) / 1000.0;
                // The frame whose per-frame data a render of that time takes.
                const std::int32_t index = vbase::to_i32(vbase::round_half_away(frame_ms * params->fps / 1000.0));
                frame = index < 0 ? frame_offsets.size() : static_cast<std::uint64_t>(index);
            }
            shown_ms.push_back(frame_ms);
            const double offset = frame < frame_offsets.size() ? frame_offsets[frame] : 0.0;
            // The frame transform turns the frame about its middle row's time: the rows before it
            // were read half a readout earlier, the rows after it half a readout later.
            const double lookup_ms = frame_ms + offset;
            const vbase::Quat measured = gyro->quat_at_timestamp(gyro->quaternions, lookup_ms);
            const vbase::Quat smoothed = gyro->quat_at_timestamp(gyro->smoothed_quaternions, lookup_ms);
            angles.push_back(euler_angles(stabilized ? measured * vbase::conj(smoothed) : measured));
        }
    }

    const stabilization::ComputeParams snapshot = stabilization::ComputeParams::from_manager(manager);
    const auto focal_length_px = [&](double timestamp_ms) {
        return snapshot.lens_params_at_timestamp(timestamp_ms, false).camera_matrix(0, 0);
    };

    // The data object, written as compact JSON directly: a long clip has millions of numbers.
    std::string text(kScriptHead);
    const auto number = [&](double value) { project::append_json_float(text, value); };
    const auto frame_list = [&](auto&& element) {
        text += '[';
        for (std::uint64_t i = 0; i < frames; ++i) {
            if (i > 0) text += ',';
            element(i);
        }
        text += ']';
    };
    text += "{\"duration_s\":";
    number(duration_ms / 1000.0);
    text += ",\"frame_times\":";
    frame_list([&](std::uint64_t i) { number(keys ? (*keys)[i].seconds : static_cast<double>(i) / fps); });
    text += ",\"orientations\":";
    frame_list([&](std::uint64_t i) {
        text += '[';
        number(angles[i].pitch);
        text += ',';
        number(-angles[i].roll);
        text += ',';
        number(angles[i].yaw);
        text += ']';
    });
    text += ",\"zoom\":";
    number(focal_length_px(0.0));
    // Per-frame zoom only where the file tells the lens per instant.
    if (lens_params_count >= 2) {
        text += ",\"zooms\":";
        frame_list([&](std::uint64_t i) { number(focal_length_px(shown_ms[i])); });
    }
    text += '}';
    text += kScriptTail;
    return text;
}

}  // namespace detail

std::string export_camera_data(std::string_view file_name, std::string_view options, const CoreManager& manager) {
    return detail::export_camera_data(file_name, options, manager, kMaxExportedFrames);
}

std::string export_camera_data(std::string_view file_name, std::string_view options, const CoreManager& manager,
                               std::span<const ShownKey> keys) {
    return detail::export_camera_data(file_name, options, manager, kMaxExportedFrames, keys);
}

}  // namespace vantorix_core::gyro_export
