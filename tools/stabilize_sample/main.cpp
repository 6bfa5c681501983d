// Stabilises the bundled sample clip: builds a core manager from its lens profile and motion
// samples, renders every frame through the core, writes the stabilised frames as PNG and
// prints what it did.
//
// Usage: stabilize_sample [sample-directory] [output-directory]
//        (defaults: samples/synthetic and build/sample-output)
//        stabilize_sample --video clip.mp4 [sample-directory] [output-directory]
//        loads the clip as a camera video (its motion from the video's telemetry track,
//        frames decoded from the video) into video/ below the output directory, and compares
//        its camera path with the one from the clip's own files.
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"
#include "vantorix_tools/sample_project.hpp"
#include "vantorix_tools/sample_video.hpp"

#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/zooming/fov_iterative.hpp"
#include "vbase/log.hpp"
#include "vbase/quat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace {

using vantorix_tools::SampleClip;

// The rotation between consecutive frames, in degrees, averaged over the clip: of the
// camera as it moved, and of the steadied view that the output shows.
struct Shake {
    double camera = 0.0;
    double steadied = 0.0;
};

using vantorix_tools::angle_between;

Shake measure_shake(const vantorix_core::CoreManager& manager, const SampleClip& clip) {
    const auto g = manager.gyro->read();
    Shake shake;
    vbase::Quat camera_before, view_before;
    for (std::uint64_t i = 0; i < clip.frames; ++i) {
        const double t = static_cast<double>(vantorix_tools::frame_timestamp_us(clip, i)) / 1000.0;
        const vbase::Quat camera = g->quat_at_timestamp(g->quaternions, t);
        // The correction is conj(view) · camera, so view = camera · conj(correction).
        const vbase::Quat view = camera * vbase::conj(g->quat_at_timestamp(g->smoothed_quaternions, t));
        if (i > 0) {
            shake.camera += angle_between(camera_before, camera);
            shake.steadied += angle_between(view_before, view);
        }
        camera_before = camera;
        view_before = view;
    }
    if (clip.frames > 1) {
        shake.camera /= static_cast<double>(clip.frames - 1);
        shake.steadied /= static_cast<double>(clip.frames - 1);
    }
    return shake;
}

// "48 on CPU", and how many frames were written unstabilised, as their input, when any were.
std::string engines_text(const std::map<std::string, int>& backends, std::uint64_t unstabilised) {
    std::string where;
    for (const auto& [name, count] : backends) {
        where += fmt::format("{}{} on {}", where.empty() ? "" : ", ", count, name);
    }
    if (unstabilised > 0) where += fmt::format("{}{} not stabilised", where.empty() ? "" : ", ", unstabilised);
    return where;
}

// A run that stabilised no frame at all has failed, though it wrote every frame; the message
// names the cause that the core gave.
bool none_stabilised(const vantorix_core::CoreManager& manager, std::uint64_t frames, std::uint64_t unstabilised) {
    if (frames == 0 || unstabilised < frames) return false;
    const std::string cause = *manager.unstabilised_cause.read();
    std::fflush(stdout);
    std::fprintf(stderr, "stabilize_sample: no frame was stabilised%s; the frames written are the input's\n",
                 cause.empty() ? "" : fmt::format(" (the core: {})", cause).c_str());
    return true;
}

// The same clip once more, loaded by the project import from the clip's project document
// alone, and its frames compared with those of the manager built directly.
int run_through_project(const SampleClip& clip, const std::string& reference_dir) {
    const std::string project = vantorix_tools::sample_project_path(clip);
    // The pass is optional: a clip folder without a project document has nothing to compare.
    std::error_code ec;
    if (!std::filesystem::exists(project, ec)) {
        fmt::print("Project       {}: none, the project pass is skipped\n", project);
        return 0;
    }
    std::fflush(stdout);
    auto manager = vantorix_tools::make_manager_from_project(project);
    if (!manager) {
        std::fprintf(stderr, "stabilize_sample: %s\n", manager.error().c_str());
        return 1;
    }
    {
        const auto g = (*manager)->gyro->read();
        fmt::print("Project       {}: {} samples from its embedded file metadata, axes \"{}\"\n", project,
                   g->file_metadata->read()->raw_imu.size(), g->imu_transforms.imu_orientation.value_or(""));
    }
    const std::string output_dir = reference_dir + "/project";
    const auto compared = vantorix_tools::stabilize_and_compare(**manager, clip, output_dir, reference_dir);
    if (!compared) {
        std::fprintf(stderr, "stabilize_sample: %s\n", compared.error().c_str());
        return 1;
    }
    if (compared->differing_frames == 0) {
        fmt::print("Rendered      {} frames through the project in {:.2f} s, identical to those above\n",
                   compared->frames, compared->seconds);
    } else {
        fmt::print("Rendered      {} frames through the project in {:.2f} s; {} differ from those above, by up to {} "
                   "of 255\n",
                   compared->frames, compared->seconds, compared->differing_frames, compared->max_channel_difference);
    }
    fmt::print("Written       {}/frame_0000.png ... frame_{:04d}.png\n", output_dir, clip.frames ? clip.frames - 1 : 0);
    return 0;
}

int run(const std::string& sample_dir, const std::string& output_dir) {
    auto clip = vantorix_tools::read_sample_clip(sample_dir);
    if (!clip) {
        std::fprintf(stderr, "stabilize_sample: %s\n", clip.error().c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    if (ec) {
        std::fprintf(stderr, "stabilize_sample: %s: %s\n", output_dir.c_str(), ec.message().c_str());
        return 1;
    }

    fmt::print("Sample clip   {}: {} frames of {} x {} at {} fps ({} ms)\n", sample_dir, clip->frames, clip->width,
               clip->height, clip->fps, clip->duration_ms);
    std::fflush(stdout);  // the core's warnings go to standard error, in their place
    auto made = vantorix_tools::make_manager(*clip);
    if (!made) {
        std::fprintf(stderr, "stabilize_sample: %s\n", made.error().c_str());
        return 1;
    }
    const std::unique_ptr<vantorix_core::CoreManager> manager = std::move(made).value();
    {
        // The profile as the manager holds it, fitted to the video.
        const auto lens = manager->lens->read();
        const auto& matrix = lens->fisheye_params.camera_matrix;
        fmt::print("Lens          {}, {} model, focal length {} px\n", lens->name,
                   lens->distortion_model.value_or("opencv_fisheye"), matrix.empty() ? 0.0 : matrix[0][0]);
    }
    std::fflush(stdout);
    const double sample_rate = clip->imu.size() > 1 ? 1000.0 * static_cast<double>(clip->imu.size() - 1) /
                                                          (clip->imu.back().timestamp_ms - clip->imu.front().timestamp_ms)
                                                    : 0.0;
    fmt::print("Motion        {} gyroscope and accelerometer samples at {:.0f} Hz, axes \"{}\", "
               "integrated by the complementary filter\n",
               clip->imu.size(), sample_rate, vantorix_tools::kSampleImuOrientation);
    fmt::print("Smoothing     {}\n", manager->smoothing->read()->current().name());
    {
        // Only values of frames that the zoom found in view are fields of view.
        const auto s = manager->stabilization->read();
        const vantorix_core::stabilization::ComputeParams& snapshot = s->compute_params;
        std::vector<double> fovs;
        for (std::uint64_t i = 0; i < snapshot.fovs.size(); ++i) {
            if (!vantorix_core::zooming::fov_iterative::finds_no_view(snapshot, i)) fovs.push_back(snapshot.fovs[i]);
        }
        const std::size_t not_in_view = snapshot.fovs.size() - fovs.size();
        if (!fovs.empty()) {
            const auto [least, most] = std::minmax_element(fovs.begin(), fovs.end());
            fmt::print("Zoom          field of view x{:.3f} to x{:.3f}, the widest that keeps the frame borders "
                       "out{}\n",
                       *least, *most,
                       not_in_view ? fmt::format("; none of the input in view for {} frames", not_in_view) : "");
        } else if (not_in_view > 0) {
            fmt::print("Zoom          none of the input in view for any frame\n");
        }
    }

    std::map<std::string, int> backends;
    std::uint64_t unstabilised = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < clip->frames; ++i) {
        auto input = vantorix_tools::read_png(clip->frame_path(i));
        if (!input) {
            std::fprintf(stderr, "stabilize_sample: %s\n", input.error().c_str());
            return 1;
        }
        vantorix_tools::Image output;
        const auto frame = vantorix_tools::stabilize_frame(*manager, *clip, i, *input, output);
        if (!frame) {
            std::fprintf(stderr, "stabilize_sample: %s\n", frame.error().c_str());
            return 1;
        }
        if (*frame) {
            ++backends[std::string((*frame)->backend)];
        } else {
            ++unstabilised;
        }
        const std::string path = fmt::format("{}/frame_{:04d}.png", output_dir, i);
        if (const auto written = vantorix_tools::write_png(path, output); !written) {
            std::fprintf(stderr, "stabilize_sample: %s\n", written.error().c_str());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string where = engines_text(backends, unstabilised);
    fmt::print("Rendered      {} frames ({}) in {:.2f} s, {:.1f} ms a frame with the PNG files\n", clip->frames, where,
               seconds, clip->frames ? 1000.0 * seconds / static_cast<double>(clip->frames) : 0.0);
    const Shake shake = measure_shake(*manager, *clip);
    fmt::print("Camera turn   {:.2f} degrees a frame as filmed, {:.2f} in the stabilised view\n", shake.camera,
               shake.steadied);
    fmt::print("Written       {}/frame_0000.png ... frame_{:04d}.png\n", output_dir,
               clip->frames ? clip->frames - 1 : 0);
    if (none_stabilised(*manager, clip->frames, unstabilised)) return 1;
    return run_through_project(*clip, output_dir);
}

// The clip once more, from its camera video alone.
int run_video(const std::string& video, const std::string& sample_dir, const std::string& output_dir) {
    auto clip = vantorix_tools::read_sample_clip(sample_dir);
    if (!clip) {
        std::fprintf(stderr, "stabilize_sample: %s\n", clip.error().c_str());
        return 1;
    }
    std::fflush(stdout);
    auto manager = vantorix_tools::make_manager_from_video(video, *clip);
    if (!manager) {
        std::fprintf(stderr, "stabilize_sample: %s\n", manager.error().c_str());
        return 1;
    }
    {
        const auto g = (*manager)->gyro->read();
        const auto record = g->file_metadata->read();
        fmt::print("Video         {}: {}, {} samples from its telemetry track, axes \"{}\"\n", video,
                   record->detected_source.value_or("no telemetry"), record->raw_imu.size(),
                   g->imu_transforms.imu_orientation.value_or(""));
    }
    std::fflush(stdout);
    const auto reference = vantorix_tools::make_manager(*clip);
    if (!reference) {
        std::fprintf(stderr, "stabilize_sample: %s\n", reference.error().c_str());
        return 1;
    }
    const auto distance = vantorix_tools::camera_path_distance(**manager, **reference, *clip);
    fmt::print("Camera path   {:.4f} degrees from the clip's own files on average, {:.4f} at most\n", distance.mean,
               distance.max);
    const std::string video_dir = output_dir + "/video";
    const auto render = vantorix_tools::stabilize_video(**manager, *clip, video, video_dir);
    if (!render) {
        std::fprintf(stderr, "stabilize_sample: %s\n", render.error().c_str());
        return 1;
    }
    fmt::print("Rendered      {} frames decoded from the video ({}) in {:.2f} s\n", render->frames,
               engines_text(render->backends, render->unstabilised), render->seconds);
    fmt::print("Written       {}/frame_0000.png ... frame_{:04d}.png\n", video_dir,
               render->frames ? render->frames - 1 : 0);
    return none_stabilised(**manager, render->frames, render->unstabilised) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> video;
    if (argc > 1 && std::string_view(argv[1]) == "--video") {
        if (argc < 3) {
            std::fprintf(stderr, "usage: stabilize_sample --video clip.mp4 [sample-directory] [output-directory]\n");
            return 2;
        }
        video = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc > 3) {
        std::fprintf(stderr, "usage: stabilize_sample [--video clip.mp4] [sample-directory] [output-directory]\n");
        return 2;
    }
    vbase::log::set_max_level(vbase::log::Level::Warn);
    const std::string sample_dir = argc > 1 ? argv[1] : "samples/synthetic";
    const std::string output_dir = argc > 2 ? argv[2] : "build/sample-output";
    try {
        if (video) return run_video(*video, sample_dir, output_dir);
        return run(sample_dir, output_dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stabilize_sample: %s\n", e.what());
        return 1;
    }
}
