/*
 * Builds a manager from a video file, compares the camera paths of two managers and renders a
 * video to numbered PNG files. The video supplies the motion data and frames, while the clip
 * supplies the lens file, the expected size and frame count, and the frame times. Rendering pulls
 * decoded frames one by one, passes each through stabilize_frame and writes the result before the
 * next is decoded.
 */
#include "vantorix_tools/sample_video.hpp"

#include "vantorix_tools/video_frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace vantorix_tools {

vbase::Result<std::unique_ptr<vantorix_core::CoreManager>, std::string> make_manager_from_video(
    const std::string& video, const SampleClip& clip) {
    auto manager = std::make_unique<vantorix_core::CoreManager>();
    const auto facts = manager->load_video_file(video, std::nullopt);
    if (!facts) return vbase::err(fmt::format("{}: {}", video, facts.error().to_string()));
    // Checked before the lens is loaded; stabilize_frame would refuse each frame of another size
    // anyway.
    if (facts->width != clip.width || facts->height != clip.height)
        return vbase::err(fmt::format("{}: {} x {}, the clip {} x {}", video, facts->width, facts->height, clip.width,
                                      clip.height));
    const std::string lens = (std::filesystem::path(clip.directory) / "lens.json").string();
    if (const auto loaded = manager->load_lens_profile(lens); !loaded)
        return vbase::err(fmt::format("{}: {}", lens, lens_refusal(*manager, loaded.error())));
    manager->recompute_all();
    return manager;
}

double angle_between(const vbase::Quat& a, const vbase::Quat& b) {
    const vbase::Quat d = vbase::conj(a) * b;
    // For unit quaternions the vector part of d has length sin(angle / 2) and d.w is cos(angle /
    // 2). d and -d are the same rotation, so abs keeps the result within 0 to 180: w of 0.7071 or
    // -0.7071 both give 90. Unlike acos, atan2 stays precise for very small angles.
    return 2.0 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::abs(d.w)) * 180.0 / std::numbers::pi;
}

PathDistance camera_path_distance(const vantorix_core::CoreManager& a, const vantorix_core::CoreManager& b,
                                  const SampleClip& clip) {
    const auto ga = a.gyro->read();
    const auto gb = b.gyro->read();
    PathDistance distance;
    for (std::uint64_t i = 0; i < clip.frames; ++i) {
        // Goes through the same rounded microseconds as rendering does, then to the milliseconds
        // used for the lookup.
        const double t = static_cast<double>(frame_timestamp_us(clip, i)) / 1000.0;
        const double angle = angle_between(ga->quat_at_timestamp(ga->quaternions, t), gb->quat_at_timestamp(gb->quaternions, t));
        distance.mean += angle;
        distance.max = std::max(distance.max, angle);
    }
    // Until here mean holds the sum. A clip without frames leaves both values at 0.
    if (clip.frames) distance.mean /= static_cast<double>(clip.frames);
    return distance;
}

vbase::Result<VideoRender, std::string> stabilize_video(vantorix_core::CoreManager& manager, const SampleClip& clip,
                                                        const std::string& video, const std::string& output_dir) {
    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    if (ec) return vbase::err(fmt::format("{}: {}", output_dir, ec.message()));
    auto frames = VideoFrames::open(video);
    if (!frames) return vbase::err(frames.error());
    VideoRender render;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto input = frames->next();
        if (!input) return vbase::err(input.error());
        if (!*input) break;
        // render.frames is both the count of finished frames and the index of the current one, so
        // this stops before a surplus frame is rendered or written.
        if (render.frames >= clip.frames)
            return vbase::err(fmt::format("{}: more frames than the clip's {}", video, clip.frames));
        Image output;
        const auto frame = stabilize_frame(manager, clip, render.frames, **input, output);
        if (!frame) return vbase::err(frame.error());
        if (*frame) {
            ++render.backends[std::string((*frame)->backend)];
        } else {
            ++render.unstabilised;
        }
        const std::string path = fmt::format("{}/frame_{:04d}.png", output_dir, render.frames);
        if (const auto written = write_png(path, output); !written) return vbase::err(written.error());
        ++render.frames;
    }
    render.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A video that is too short shows up only at its end, when its frames have already been
    // written.
    if (render.frames != clip.frames)
        return vbase::err(fmt::format("{}: {} frames, the clip {}", video, render.frames, clip.frames));
    return render;
}

}  // namespace vantorix_tools
