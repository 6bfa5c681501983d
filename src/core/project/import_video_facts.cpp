// The clip's frame rate, duration, frame count and rate scale, settled before any section of
// the import changes the manager. Every recomputation sizes its per-frame work by the count,
// frames take their times from the rate, and the motion data loads only for a duration: a
// document may not name facts no clip has. Those it gives are held to the video loader's rule
// (a rate a video plays at, a duration of at least a frame, at most the most frames a clip
// has, a scale that gives a rate a camera records at) and against each other. One that fails,
// one the clip needs and the document leaves out, and a count that its rate and duration do not
// give, are repaired from the document's other facts where its own motion data confirms them,
// with one warning for all; where nothing confirms a repair the document is refused, naming
// the fact. Without motion data a missing duration is the count over the rate, as a missing
// count is the rate over the duration: such claims cost no work of their frames (the zoom
// has none to follow). The motion data runs in real time, so a scaled clip's is held to its
// duration over its scale. A document that claims no frames and holds no motion data
// describes no clip, and may give a rate or duration of 0 for none. Laid over a clip that the
// manager holds, a preset (no video, no motion data of its own) is settings: the clip keeps
// its facts whatever the preset gives, which may be another clip's, and the preset is refused
// only where a fact it gives is none a clip can have (a 0 is none of it).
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

bool counts_agree(std::uint64_t claimed, std::uint64_t given) {
    const std::uint64_t difference = claimed > given ? claimed - given : given - claimed;
    return difference <= std::max<std::uint64_t>(kFrameCountSlack, given / 100);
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

template <typename T>
std::optional<T> unless_zero(const std::optional<T>& value) {
    return value && *value == T{} ? std::nullopt : value;
}

// A fact that does not hold, and what stands in for it.
struct Repair {
    std::string fault;
    std::string remedy;
};

}  // namespace

std::optional<CoreError> settle_video_facts(ImportContext& ctx) {
    VideoFacts& f = ctx.facts;
    {
        const auto p = ctx.manager.params->read();
        f = VideoFacts{.fps = p->fps, .duration_ms = p->duration_ms, .num_frames = p->num_frames, .fps_scale = p->fps_scale};
    }
    const VideoFacts held = f;
    const bool held_clip = playable_clip(f.fps, f.duration_ms / 1000.0);
    const bool motion = has_own_motion(ctx);
    const double motion_ms = motion ? own_motion_duration_ms(ctx) : 0.0;
    // A preset laid over the clip the manager holds, which it does not bring: a manager
    // without a clip exports a rate, a duration and a count of 0, which name no fact of it.
    f.over_clip = held_clip && !motion && ctx.is_preset;
    const vbase::Json* info = member(ctx.document, key::kVideoInfo);
    std::optional<double> fps;
    std::optional<double> duration;
    std::optional<double> vfr_duration;
    std::optional<std::uint64_t> frames;
    const vbase::Json* scale = nullptr;
    if (info && info->is_object()) {
        f.write = !f.over_clip;
        fps = read_number(*info, k::kFps);
        duration = read_number(*info, k::kDurationMs);
        vfr_duration = read_number(*info, k::kVfrDurationMs);
        frames = read_unsigned(*info, k::kNumFrames);
        scale = member(*info, k::kFpsScale);
    }
    if (f.over_clip) {
        fps = unless_zero(fps);
        duration = unless_zero(duration);
        frames = unless_zero(frames);
        // Nor is its "no scale" a fact to judge.
        if (!read_number(scale)) scale = nullptr;
        // Its facts are judged on their own: they need not be the clip's, nor agree with it.
        f = VideoFacts{};
        f.over_clip = true;
    }
    if (scale) {
        // A scale divides the duration: one that is not positive is no scale.
        const auto v = read_number(scale);
        f.fps_scale = v && *v > 0.0 ? v : std::nullopt;
    }
    if (fps) f.fps = *fps;
    if (duration) f.duration_ms = *duration;
    if (frames) f.num_frames = *frames;

    // A clip is what claims frames or has motion data, or the one the manager holds (a preset
    // is laid over it). A rate or a duration of 0 without one is none, as a manager without a
    // clip exports it; any other must be one a clip can have.
    const bool clip = !f.over_clip && ((frames && *frames > 0) || motion || held_clip);
    const bool needs_rate = fps.value_or(0.0) != 0.0 || clip;
    const bool needs_duration = duration.value_or(0.0) != 0.0 || clip;
    std::vector<Repair> repairs;

    // The motion data's time is real time: a scaled clip's duration is that over its scale.
    const auto real_ms = [&](double ms) { return f.fps_scale ? ms / *f.fps_scale : ms; };
    const auto confirmed = [&](double ms) { return motion_ms > 0.0 && agrees(real_ms(ms), motion_ms); };
    const auto clip_duration = [&](double ms) {
        return ms > 0.0 && std::isfinite(ms) && (!playable_rate(f.fps) || playable_clip(f.fps, ms / 1000.0));
    };
    // Nor may a scale make the rate one that no camera takes frames at: a preset's, that of the
    // clip beneath it when it gives no rate.
    const auto check_scale = [&] {
        const double rate = f.over_clip && !fps ? held.fps : f.fps;
        if (!f.fps_scale || !playable_rate(rate) || playable_rate(rate * *f.fps_scale)) return;
        repairs.push_back({fmt::format("the fps_scale {} makes the rate {} fps, at which no camera records",
                                       *f.fps_scale, rate * *f.fps_scale),
                           "no scale used"});
        f.fps_scale.reset();
    };
    check_scale();

    // Without motion data to hold it to, a missing duration is what the count gives at the rate.
    if (!duration && !motion && !f.over_clip && frames && *frames > 0 && playable_rate(f.fps)) {
        const double ms = static_cast<double>(*frames) * 1000.0 / f.fps;
        if (clip_duration(ms)) f.duration_ms = ms;
    }

    // The duration first: the rate may have to come from it.
    if (needs_duration && !clip_duration(f.duration_ms)) {
        struct Source {
            double ms;
            std::string_view from;
        };
        std::vector<Source> sources;
        if (vfr_duration) sources.push_back({f.fps_scale ? *vfr_duration * *f.fps_scale : *vfr_duration, "vfr_duration_ms"});
        if (frames && playable_rate(f.fps)) sources.push_back({static_cast<double>(*frames) * 1000.0 / f.fps, "num_frames at fps"});
        sources.push_back({f.fps_scale ? motion_ms * *f.fps_scale : motion_ms, "the time the motion data spans"});
        const auto found = std::find_if(sources.begin(), sources.end(),
                                        [&](const Source& s) { return clip_duration(s.ms) && confirmed(s.ms); });
        const std::string what = duration ? fmt::format("the duration_ms {} is no duration", f.duration_ms)
                                            : std::string("no duration_ms");
        if (found == sources.end()) {
            // A rate that is wanted too is named beside it, so that one mend of the document does.
            std::string rate;
            if (needs_rate && !playable_rate(f.fps)) {
                rate = fps ? fmt::format(" (nor is the fps {} a frame rate)", f.fps) : std::string(" (nor does it give an fps)");
            }
            // A duration above 0 fails only at a rate, by the frames it gives.
            if (duration && f.duration_ms > 0.0 && std::isfinite(f.duration_ms)) {
                if (f.fps * f.duration_ms / 1000.0 < kMinClipFrames) {
                    return refusal(fmt::format("The duration_ms {} at {} fps holds no frame, and {}", f.duration_ms,
                                               f.fps, unconfirmed(motion_ms, motion)));
                }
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
        repairs.push_back({what, fmt::format("{} ms from {}", found->ms, found->from)});
        f.duration_ms = found->ms;
    }

    if (needs_rate && !playable_rate(f.fps)) {
        // Frames over the duration, where the motion data confirms that duration.
        std::optional<double> rate;
        if (frames && *frames > 0 && confirmed(f.duration_ms)) {
            const double r = static_cast<double>(*frames) / (f.duration_ms / 1000.0);
            if (playable_clip(r, f.duration_ms / 1000.0)) rate = r;
        }
        if (!rate) {
            if (fps) {
                return refusal(fmt::format("The fps {} is no frame rate: a video's is at least a frame an hour ({}) "
                                           "and at most {} a second, and {}",
                                           f.fps, kMinFrameRate, kMaxFrameRate, unconfirmed(motion_ms, motion)));
            }
            return refusal(fmt::format("The project gives no frame rate (fps) for {}, and {}", needed_for(motion, frames),
                                       unconfirmed(motion_ms, motion)));
        }
        repairs.push_back({fps ? fmt::format("the fps {} is no frame rate", f.fps) : std::string("no fps"),
                           fmt::format("{} from num_frames over duration_ms", *rate)});
        f.fps = *rate;
        check_scale();
    }

    // A preset's count is no fact of the clip beneath, nor held to its own rate and duration:
    // they may be another clip's, left out or all three.
    if (!f.over_clip && playable_clip(f.fps, f.duration_ms / 1000.0)) {
        const std::uint64_t given = frame_count(f.fps, f.duration_ms / 1000.0);
        if (!frames) {
            // A clip's count is what its rate and duration give, where the document gives none.
            f.num_frames = given;
        } else if (!counts_agree(f.num_frames, given)) {
            // Which of the three is wrong: where the motion data confirms the duration, the
            // rate that the count gives over it when that is fewer frames (a rate far too high
            // costs the work of all the frames it names); where it confirms the count at the
            // rate instead, that duration; else the count gives way.
            const std::uint64_t count = f.num_frames;
            const std::string fault =
                fmt::format("frame count {} does not match {} ms at {} fps", count, f.duration_ms, f.fps);
            const bool evidence = motion_ms > 0.0 && count > 0;
            const double count_rate = static_cast<double>(count) / (f.duration_ms / 1000.0);
            const double count_ms = static_cast<double>(count) * 1000.0 / f.fps;
            if (evidence && confirmed(f.duration_ms) && count < given && playable_clip(count_rate, f.duration_ms / 1000.0) &&
                (!f.fps_scale || playable_rate(count_rate * *f.fps_scale))) {
                repairs.push_back({fault, fmt::format("{} fps from num_frames over duration_ms used", count_rate)});
                f.fps = count_rate;
            } else if (evidence && !confirmed(f.duration_ms) && clip_duration(count_ms) && confirmed(count_ms)) {
                repairs.push_back({fault, fmt::format("{} ms from num_frames at fps used", count_ms)});
                f.duration_ms = count_ms;
            } else {
                repairs.push_back({fault, fmt::format("{} frames used", given)});
                f.num_frames = given;
            }
        }
    }

    if (!repairs.empty()) {
        std::vector<std::string> faults;
        std::vector<std::string> said;
        for (const Repair& r : repairs) {
            faults.push_back(r.fault);
            said.push_back(r.fault + ": " + r.remedy);
        }
        if (f.over_clip) {
            return refusal(fmt::format("{}, beside the clip the project is laid over ({} frames at {} fps, {} ms), "
                                       "which keeps its own facts",
                                       capitalised(fmt::format("{}", fmt::join(faults, "; "))), held.num_frames,
                                       held.fps, held.duration_ms));
        }
        VLOG_WARN(kLogTarget, "{}", capitalised(fmt::format("{}", fmt::join(said, "; "))));
        f.write = true;
    }
    if (f.over_clip) {
        // Settings laid over the clip, which keeps its facts.
        f = held;
        f.over_clip = true;
    }
    return std::nullopt;
}

}  // namespace vantorix_core::project::detail
