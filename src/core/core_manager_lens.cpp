// Loading a lens profile into a manager and fitting it to the manager's video.
#include "vantorix_core/core_manager.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <optional>
#include <utility>

namespace vantorix_core {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core";

// Width × 100 / height, rounded and saturated to 32 bits unsigned; a height of 0 counts
// as 1. Sizes of one shape share a key whatever their scale.
std::uint32_t aspect_key(std::uint64_t width, std::uint64_t height) {
    const double h = height == 0 ? 1.0 : static_cast<double>(height);
    return vbase::to_u32(vbase::round_half_away(static_cast<double>(width) * 100.0 / h));
}

// Frames per second × 100, rounded; NaN gives 0.
std::int32_t fps_key(double fps) { return vbase::to_i32(vbase::round_half_away(fps * 100.0)); }

// A path of either platform's form: rooted at a separator, or a drive letter and more.
bool is_local_path(std::string_view text) {
    return text.starts_with('\\') || text.starts_with('/') || (text.size() >= 4 && text[1] == ':');
}

// What the fitting compares a profile with, taken before the profile is written.
struct VideoFacts {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double fps = 0.0;
    std::string camera;  // the camera's identifier, GoPro models normalised; may be empty
};

// The candidate that fits best, by the first test that any candidate passes; none when
// the profile should stay. `candidates[0]` is the profile itself.
const LensProfile* choose_variant(const std::vector<LensProfile>& candidates, const VideoFacts& video) {
    const Dimensions video_size{video.width, video.height};
    const std::uint32_t video_aspect = aspect_key(video.width, video.height);
    const std::int32_t video_fps = fps_key(video.fps);
    const auto first = [&](auto&& fits) -> const LensProfile* {
        for (const LensProfile& c : candidates)
            if (fits(c)) return &c;
        return nullptr;
    };

    if (!video.camera.empty()) {
        // The camera's own profile is already in place.
        if (candidates.front().identifier == video.camera) return nullptr;
        if (auto* c = first([&](const LensProfile& p) { return p.identifier == video.camera; })) return c;
    }
    const auto same_aspect = [&](const LensProfile& p) {
        return aspect_key(p.calib_dimension.w, p.calib_dimension.h) == video_aspect;
    };
    const auto same_fps = [&](const LensProfile& p) { return fps_key(p.fps) == video_fps; };
    if (auto* c = first([&](const LensProfile& p) { return p.calib_dimension == video_size && same_fps(p); })) return c;
    if (auto* c = first([&](const LensProfile& p) { return same_aspect(p) && same_fps(p); })) return c;
    if (auto* c = first([&](const LensProfile& p) { return p.calib_dimension == video_size; })) return c;
    return first(same_aspect);
}

// Turns the profile to the video's orientation and picks its best compatible variant;
// with `resolve_with`, then resolves its interpolations against that database.
void fit_to_video(LensProfile& profile, const VideoFacts& video, const LensProfileDatabase* resolve_with) {
    const Dimensions size = profile.calib_dimension;
    if (aspect_key(size.h, size.w) == aspect_key(video.width, video.height)) {
        VLOG_INFO(kLogTarget, "Lens profile swapped from {}x{} to {}x{} to match the video aspect", size.w, size.h,
                  size.h, size.w);
        profile = profile.swapped_orientation();
    }

    const std::vector<LensProfile> candidates = profile.expand_compatible_settings();
    if (candidates.size() >= 2) {
        if (const LensProfile* chosen = choose_variant(candidates, video)) profile = *chosen;
    }

    if (resolve_with) profile.resolve_interpolations(*resolve_with);
}

}  // namespace

// A profile read from JSON is usable only with its calibration.
std::vector<std::string_view> missing_calibration(const LensProfile& profile) {
    std::vector<std::string_view> missing;
    if (profile.calibrator_version.empty()) missing.emplace_back("calibrator_version");
    if (profile.fisheye_params.camera_matrix.empty()) missing.emplace_back("fisheye_params.camera_matrix");
    if (profile.calib_dimension.w == 0 || profile.calib_dimension.h == 0) missing.emplace_back("calib_dimension");
    return missing;
}

vbase::Result<void, CoreError> CoreManager::load_lens_profile(std::string_view text) {
    // A path becomes a file URL; one that names no file on this platform (a drive-letter
    // path on POSIX) stays as given and fails as not a file rather than be read from
    // somewhere else.
    std::string location(text);
    bool names_no_file = false;
    if (is_local_path(text) && !text.starts_with('{') && text.find("://") == std::string_view::npos) {
        std::string url = filesystem::path_to_url(text);
        if (url.empty()) {
            names_no_file = true;
        } else {
            location = std::move(url);
        }
    }

    const auto database = lens_db->read();

    VideoFacts video;
    {
        const auto p = params->read();
        video.width = p->video_width;
        video.height = p->video_height;
        video.fps = p->fps;
    }
    {
        const auto camera = camera_id->read();
        if (camera->has_value()) video.camera = normalize_gopro_model((*camera)->identifier);
    }

    // Reading and parsing come before the profile's write lock, so that no reader of the
    // profile waits on the file; loading and fitting then happen under one hold of it, so
    // that no reader sees a profile that is not yet fitted to the video.
    const LensProfile* stored = database->get(location);
    std::optional<vbase::Result<LensProfile, CoreError>> parsed;
    if (!stored) {
        if (location.starts_with('{')) {
            auto profile = LensProfile::load_from_json(location);
            parsed = profile ? vbase::Result<LensProfile, CoreError>(std::move(*profile))
                             : vbase::err(CoreError(std::move(profile).error()));
        } else if (names_no_file) {
            parsed = vbase::err(CoreError(FileAccessError::NotAFile{location}));
        } else {
            // Logs "read_to_string | url: …" and refuses bytes that are not UTF-8.
            auto contents = filesystem::read_to_string(location, filesystem::kMaxProfileTextBytes);
            if (!contents) {
                parsed = vbase::err(CoreError(std::move(contents).error()));
            } else {
                auto profile = LensProfile::load_from_json(*contents);
                parsed = profile ? vbase::Result<LensProfile, CoreError>(std::move(*profile))
                                 : vbase::err(CoreError(std::move(profile).error()));
            }
        }
    }

    vbase::Result<void, CoreError> outcome{};
    auto profile = lens->write();
    if (stored) {
        *profile = *stored;
    } else if (*parsed) {
        *profile = std::move(**parsed);
        profile->official = true;
        // Kept all the same: the caller learns that it is incomplete.
        if (!missing_calibration(*profile).empty()) outcome = vbase::err(CoreError(CoreError::InvalidData{}));
    } else {
        outcome = vbase::err(std::move(*parsed).error());
    }
    // A database profile had its interpolations resolved when the database was loaded.
    fit_to_video(*profile, video, stored ? nullptr : &*database);
    return outcome;
}

}  // namespace vantorix_core
