#pragma once
// The bundled sample as a camera video: clip.mp4, its frames encoded without loss and its
// motion samples in a GoPro telemetry track (made by scripts/telemetry_fixtures/
// sample_video.py). The core loads it as a user's video file, the lens comes from the clip's
// lens.json as the effect's lens parameter would give it, and the frames are decoded from
// the video.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_tools/sample_clip.hpp"

#include "vbase/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vantorix_tools {

// A manager that loaded `video` through the core's video loading, with the clip's lens
// profile, recomputed and ready to render. The error names the file and the fault.
vbase::Result<std::unique_ptr<vantorix_core::CoreManager>, std::string> make_manager_from_video(
    const std::string& video, const SampleClip& clip);

// How far apart two managers' camera orientations are at the clip's frame times, degrees.
struct PathDistance {
    double mean = 0.0;
    double max = 0.0;
};
PathDistance camera_path_distance(const vantorix_core::CoreManager& a, const vantorix_core::CoreManager& b,
                                  const SampleClip& clip);

// The angle of the rotation between two orientations, degrees.
double angle_between(const vbase::Quat& a, const vbase::Quat& b);

struct VideoRender {
    std::uint64_t frames = 0;
    std::map<std::string, int> backends;  // frames per engine
    std::uint64_t unstabilised = 0;       // frames written as decoded: no finite transform
    double seconds = 0.0;
};

// Decodes every frame of `video`, renders it through `manager` at the clip's frame times and
// writes it as frame_NNNN.png into `output_dir`.
vbase::Result<VideoRender, std::string> stabilize_video(vantorix_core::CoreManager& manager, const SampleClip& clip,
                                                        const std::string& video, const std::string& output_dir);

}  // namespace vantorix_tools
