#pragma once
// The bundled sample clip (samples/synthetic): frames as PNG files, gyroscope and
// accelerometer samples as CSV, the lens profile and the clip's facts as JSON; a core
// manager built from it, and the stabilisation of its frames.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_tools/png_io.hpp"

#include "motilog/imu_data.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_tools {

// gyro.csv gives body rates in the image's camera frame: x right, y down, z forward. The
// core's orientations live in a camera frame with y up and z backwards (the frame transform
// turns them back with diag(1, -1, -1)), which is the image frame after a half turn about x:
// (x, -y, -z). Every integrator takes sensor axes s into its frame as (-s_y, s_x, s_z), so
// the sensor axes to hand it are (-y, -x, -z) of the image frame: the axis letters "yxz".
// Being a rotation, the same letters serve the accelerometer.
inline constexpr std::string_view kSampleImuOrientation = "yxz";

struct SampleClip {
    std::string directory;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double fps = 0.0;
    std::uint64_t frames = 0;
    double duration_ms = 0.0;
    std::string lens_json;  // lens.json's text, which `make_manager` loads as the plug-in loads a profile
    std::vector<motilog::IMUData> imu;  // rates in deg/s and specific force in m/s², image axes

    std::string frame_path(std::uint64_t index) const;
};

// Reads clip.json, lens.json and gyro.csv of a sample directory; the error names the file
// and the fault.
vbase::Result<SampleClip, std::string> read_sample_clip(const std::string& directory);

// A manager holding the clip: its sizes and timing, lens profile and motion data (integrated
// as a short clip is, by the complementary filter), recomputed and ready to render. The lens
// profile goes through the core's lens load, as the plug-in's does, which fits it to the
// video (orientation, compatible settings, the digital lens's calibration width,
// interpolations). The axis letters are the sample's own unless a caller asks for others. The
// error names lens.json and the core's refusal (the members that an incomplete profile
// lacks), or says that the core found no usable motion sample in gyro.csv (the core logs why).
vbase::Result<std::unique_ptr<vantorix_core::CoreManager>, std::string> make_manager(
    const SampleClip& clip, std::string_view imu_orientation = kSampleImuOrientation);

// The core's refusal of the lens profile loaded into `manager`: for an incomplete one, the
// members it lacks by their JSON names.
std::string lens_refusal(const vantorix_core::CoreManager& manager, const vantorix_core::CoreError& error);

// The frame's time on the clip in microseconds.
std::int64_t frame_timestamp_us(const SampleClip& clip, std::uint64_t index);

// One frame through the manager, 8-bit RGBA in and out at the clip's size. Nothing when the
// core cannot stabilise the frame (the cause it logs): the output is then the input,
// unchanged, as the effect shows such a frame.
vbase::Result<std::optional<vantorix_core::ProcessedFrame>, std::string> stabilize_frame(
    vantorix_core::CoreManager& manager, const SampleClip& clip, std::uint64_t index, Image& input, Image& output);

}  // namespace vantorix_tools
