#pragma once
// A clip's motion through a whole core manager, as the motion tables drive it: a 160 x 120 video
// at 30 fps through a mild fisheye with a dynamic zoom, its motion loaded and integrated by one
// method, smoothed by one algorithm, and what the frames show.
#include "motilog/imu_data.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vbase/log.hpp"
#include "vbase/quat.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace motion_support {

inline constexpr double kFps = 30.0;
inline constexpr std::uint64_t kWidth = 160;
inline constexpr std::uint64_t kHeight = 120;
inline constexpr double kZoomLimit = 1.3;  // the default limit, 130 %

using Warnings = std::vector<vbase::log::CaptureSink::Entry>;

struct Options {
    // Method 0 merges the camera's record with the samples, as a GoPro's is; otherwise it
    // takes the record as it stands.
    bool merged = true;
    double lpf = 0.0;  // Hz, the sample low pass (method 0: the low pass over the record)
    double zoom_window_s = 1.0;
    std::int32_t zoom_method = 1;  // 0 sliding window, 1 exponential
    bool horizon_lock = false;
};

// The motion a manager is loaded with, and its video: `frames` frames at kFps over `video_ms`.
struct Footage {
    std::span<const motilog::IMUData> samples;
    const vantorix_core::OrientationMap* recorded = nullptr;  // the camera's own record, for method 0
    double video_ms = 0.0;
    std::uint64_t frames = 0;
};

// The warnings and errors a capture holds.
Warnings warnings(const vbase::log::ScopedCapture& capture);

// A manager of the footage, its motion integrated by `method` (0 uses the camera's record), not
// yet recomputed. `warned` receives the warnings and errors of the load (a low pass set after
// loading integrates again).
std::unique_ptr<vantorix_core::CoreManager> loaded_manager(const Footage& footage, std::size_t method,
                                                           const Options& options, Warnings& warned);

// Smooths by algorithm `smoothing` (0 "No smoothing", 1 "Default", 2 "Plain 3D", 3 "Fixed
// camera") and recomputes the zoom and the frames' snapshot, adding their warnings.
void recompute(vantorix_core::CoreManager& m, std::size_t smoothing, Warnings& warned);

inline double frame_ms(std::uint64_t i) { return static_cast<double>(i) * 1000.0 / kFps; }

double degrees_between(const vbase::Quat& a, const vbase::Quat& b);

// What a manager shows at each of its first `frames` frames: the camera's orientation, the
// steadied view (orientation ⊗ conj(correction)), the zoom the render takes for it, and whether
// the frame's transform is finite.
struct Frames {
    std::vector<vbase::Quat> camera, view;
    std::vector<double> fovs;
    std::vector<std::string> faults;
};
Frames frames_of(const vantorix_core::CoreManager& m, std::uint64_t frames);

// The frames of the first `frames` that the core does not render stabilised, or renders as
// nothing but background: every frame through the core on the CPU, from an input of one grey.
std::vector<std::uint64_t> unstabilised_frames(vantorix_core::CoreManager& m, std::uint64_t frames);

}  // namespace motion_support
