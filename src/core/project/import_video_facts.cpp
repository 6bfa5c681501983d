// The clip's frame rate, duration and frame count, settled before any section of the import
// changes the manager. Every recomputation sizes its per-frame work by the count, frames take
// their times from the rate, and the motion data loads only for a duration: a document may not
// name facts no clip has. Those it gives are held to the video loader's rule (a rate above 0
// and at most a camera's, a duration above 0, at most the most frames a clip has). One that
// fails it, or one the clip needs and the document leaves out, is repaired from the document's
// other facts where its own motion data confirms them, with one warning for all; where nothing
// confirms a repair the document is refused, naming the fact. A count is taken only with a
// rate and a duration, and gives way to the one they give. A document that claims no frames
// and holds no motion data describes no clip, and may give a rate or duration of 0 for none.
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/import_pvt.hpp"
#include "vantorix_core/project/reading.hpp"
#include "vantorix_core/video_metadata.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::project::detail {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::project";
// Frames by which a claimed count may differ from what the clip's rate and duration give.
constexpr std::uint64_t kFrameCountSlack = 2;
// How far a duration that the video's facts give may lie from the time the clip's motion data
// spans and still be confirmed by it: a sensor starts and stops within a frame or two of its
// video, and within a hundredth of a long one.
constexpr double kAgreementMs = 100.0;
constexpr double kAgreementShare = 0.01;

namespace k = video_info_key;

bool agrees(double duration_ms, double motion_ms) {
    return std::abs(duration_ms - motion_ms) <= std::max(kAgreementMs, kAgreementShare * motion_ms);
}

CoreError refusal(std::string message) {
    return CoreError(lens_profile::JsonError{.message = std::move(message), .position = {}});
}

// What the clip needs a fact for, as a refusal says it.
std::string needed_for(bool motion, std::optional<std::uint64_t> frames) {
    if (motion) return "its motion data";
    if (frames && *frames > 0) return fmt::format("its {} claimed frames", *frames);
    return "the clip it is laid over";
}

// Why no other fact stood in, as a refusal says it.
std::string_view unconfirmed(double motion_ms, bool motion) {
    if (motion_ms > 0.0) return "no other fact of the project gives one that its motion data confirms";
    if (motion) return "its motion data spans no time";
    return "the project holds no motion data that could confirm another";
}

std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::optional<CoreError> settle_video_facts(ImportContext& ctx) {
    VideoFacts& f = ctx.facts;
    {
        const auto p = ctx.manager.params->read();
        f = VideoFacts{.fps = p->fps, .duration_ms = p->duration_ms, .num_frames = p->num_frames, .fps_scale = p->fps_scale};
    }
    const bool held_clip = playable_clip(f.fps, f.duration_ms / 1000.0);
    const vbase::Json* info = member(ctx.document, key::kVideoInfo);
    std::optional<double> fps;
    std::optional<double> duration;
    std::optional<double> vfr_duration;
    std::optional<std::uint64_t> frames;
    if (info && info->is_object()) {
        f.write = true;
        fps = read_number(*info, k::kFps);
        duration = read_number(*info, k::kDurationMs);
        vfr_duration = read_number(*info, k::kVfrDurationMs);
        frames = read_unsigned(*info, k::kNumFrames);
        if (const vbase::Json* scale = member(*info, k::kFpsScale)) {
            // A scale divides the duration: one that is not positive is no scale.
            const auto v = read_number(scale);
            f.fps_scale = v && *v > 0.0 ? v : std::nullopt;
        }
    }
    if (fps) f.fps = *fps;
    if (duration) f.duration_ms = *duration;
    if (frames) f.num_frames = *frames;

    // A clip is what claims frames or has motion data, or the one the manager holds (a preset
    // is laid over it). A rate or a duration of 0 without one is none, as a manager without a
    // clip exports it; any other must be one a clip can have.
    const bool motion = has_own_motion(ctx);
    const bool clip = (frames && *frames > 0) || motion || held_clip;
    const bool needs_rate = (fps && *fps != 0.0) || clip;
    const bool needs_duration = (duration && *duration != 0.0) || clip;
    const double motion_ms = motion ? own_motion_duration_ms(ctx) : 0.0;
    std::vector<std::string> repairs;

    // The duration first: the rate may have to come from it.
    const auto clip_duration = [&](double ms) {
        return ms > 0.0 && std::isfinite(ms) && (!playable_rate(f.fps) || playable_clip(f.fps, ms / 1000.0));
    };
    if (needs_duration && !clip_duration(f.duration_ms)) {
        struct Source {
            double ms;
            std::string_view from;
        };
        std::vector<Source> sources;
        if (vfr_duration) sources.push_back({f.fps_scale ? *vfr_duration * *f.fps_scale : *vfr_duration, "vfr_duration_ms"});
        if (frames && playable_rate(f.fps)) sources.push_back({static_cast<double>(*frames) * 1000.0 / f.fps, "num_frames at fps"});
        sources.push_back({motion_ms, "the time the motion data spans"});
        const auto found = std::find_if(sources.begin(), sources.end(), [&](const Source& s) {
            return motion_ms > 0.0 && clip_duration(s.ms) && agrees(s.ms, motion_ms);
        });
        const std::string what = duration ? fmt::format("the duration_ms {} is no duration", f.duration_ms)
                                            : std::string("no duration_ms");
        if (found == sources.end()) {
            // A rate that is wanted too is named beside it, so that one mend of the document does.
            std::string rate;
            if (needs_rate && !playable_rate(f.fps)) {
                rate = fps ? fmt::format(" (nor is the fps {} a frame rate)", f.fps) : std::string(" (nor does it give an fps)");
            }
            if (duration && f.duration_ms > 0.0 && std::isfinite(f.duration_ms)) {
                return refusal(fmt::format("The duration_ms {} at {} fps gives more frames than any clip has ({}), and {}",
                                           f.duration_ms, f.fps, kMaxClipFrames, unconfirmed(motion_ms, motion)));
            }
            if (duration) {
                return refusal(fmt::format("The duration_ms {} is no duration: a clip's is above 0 ms, and {}{}",
                                           f.duration_ms, unconfirmed(motion_ms, motion), rate));
            }
            return refusal(fmt::format("The project gives no duration (duration_ms) for {}, and {}{}",
                                       needed_for(motion, frames), unconfirmed(motion_ms, motion), rate));
        }
        repairs.push_back(fmt::format("{}: {} ms from {}", what, found->ms, found->from));
        f.duration_ms = found->ms;
    }

    if (needs_rate && !playable_rate(f.fps)) {
        // Frames over the duration, where the motion data confirms that duration.
        std::optional<double> rate;
        if (frames && *frames > 0 && motion_ms > 0.0 && agrees(f.duration_ms, motion_ms)) {
            const double r = static_cast<double>(*frames) / (f.duration_ms / 1000.0);
            if (playable_clip(r, f.duration_ms / 1000.0)) rate = r;
        }
        if (!rate) {
            if (fps) {
                return refusal(fmt::format("The fps {} is no frame rate: a video's is above 0 and at most {} a second, and {}",
                                           f.fps, kMaxFrameRate, unconfirmed(motion_ms, motion)));
            }
            return refusal(fmt::format("The project gives no frame rate (fps) for {}, and {}", needed_for(motion, frames),
                                       unconfirmed(motion_ms, motion)));
        }
        repairs.push_back(fmt::format("{}: {} from num_frames over duration_ms",
                                      fps ? fmt::format("the fps {} is no frame rate", f.fps) : std::string("no fps"),
                                      *rate));
        f.fps = *rate;
    }

    // A count is taken only with the rate and the duration that check it.
    if (frames && playable_clip(f.fps, f.duration_ms / 1000.0)) {
        const std::uint64_t given = frame_count(f.fps, f.duration_ms / 1000.0);
        const std::uint64_t difference = *frames > given ? *frames - given : given - *frames;
        if (difference > std::max<std::uint64_t>(kFrameCountSlack, given / 100)) {
            repairs.push_back(fmt::format("frame count {} does not match {} ms at {} fps: {} frames used", *frames,
                                          f.duration_ms, f.fps, given));
            f.num_frames = given;
        }
    }
    // Nor may a scale of the rate make it one that no frame time comes from.
    if (f.fps_scale && playable_rate(f.fps) && !playable_rate(f.fps * *f.fps_scale)) f.fps_scale.reset();

    if (!repairs.empty()) {
        VLOG_WARN(kLogTarget, "{}", capitalised(fmt::format("{}", fmt::join(repairs, "; "))));
        f.write = true;
    }
    return std::nullopt;
}

}  // namespace vantorix_core::project::detail
