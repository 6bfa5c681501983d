// The one-line label of a profile: camera, resolution class, aspect, lens and setting,
// size and frame rate.
#include "vantorix_core/lens_profile/lens_profile.hpp"

#include "vbase/numeric.hpp"

#include <array>
#include <cmath>
#include <numeric>
#include <set>

namespace vantorix_core::lens_profile {

namespace {

using Json = vbase::Json;

// Two frame rates at or above this (200 fps, as rate × 10000) count as one class.
constexpr std::uint64_t kHighFrameRateKey = 2'000'000;
// An aspect label is taken when the ratio lies this close to it.
constexpr double kAspectTolerance = 0.05;

std::optional<std::uint64_t> whole_number(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

std::string_view resolution_label(std::uint64_t w, std::uint64_t h) {
    if (w >= 8000) return "8k";
    if (w >= 6000) return "6k";
    if (w >= 5000) return "5k";
    if (w >= 4001) return "C4k";
    if (w >= 3840) return "4k";
    if (w >= 2700) return "2.7k";
    if (w >= 2500) return "2.5k";
    if (w >= 2000) return "2k";
    if (w == 1920 && h == 1440) return "1440p";
    if (w >= 1920) return "1080p";
    if (w >= 1280) return "720p";
    if (w >= 640) return "480p";
    return "";
}

std::string aspect_label(std::uint64_t w, std::uint64_t h) {
    struct Candidate {
        double ratio;
        std::string_view label;
    };
    static constexpr std::array<Candidate, 9> kCandidates = {{
        {1.0, "1:1"},
        {1.5, "3:2"},
        {2.0 / 3.0, "2:3"},
        {4.0 / 3.0, "4:3"},
        {3.0 / 4.0, "3:4"},
        {8.0 / 7.0, "8:7"},
        {7.0 / 8.0, "7:8"},
        {16.0 / 9.0, "16:9"},
        {9.0 / 16.0, "9:16"},
    }};
    const double r = static_cast<double>(w) / static_cast<double>(h);
    const Candidate* best = nullptr;
    double best_distance = 0.0;
    for (const Candidate& candidate : kCandidates) {
        const double distance = std::abs(candidate.ratio - r);
        // On equal distances the earlier candidate stays.
        if (best == nullptr || distance < best_distance) {
            best = &candidate;
            best_distance = distance;
        }
    }
    if (best_distance < kAspectTolerance) return std::string(best->label);
    const std::uint64_t g = std::gcd(w, h);
    const std::uint64_t a = w / g;
    const std::uint64_t b = h / g;
    if (a <= 19 && b <= 19) return fmt::format("{}:{}", a, b);
    return fmt::format("{:.2f}:1", r);
}

// Removes the size and aspect words that profile file names carry, then turns
// underscores into spaces.
std::string clean_lens_text(std::string text) {
    static constexpr std::array<std::string_view, 15> kRemoved = {
        ".json", "4_3", "4:3", "4by3", "16:9", "169", "16_9", "16*9", "16/9", "16by9", "2_7K", "2,7K", "2.7K", "4K", "5K",
    };
    for (const std::string_view removed : kRemoved) {
        std::string kept;
        std::size_t from = 0;
        for (std::size_t at = text.find(removed); at != std::string::npos; at = text.find(removed, from)) {
            kept.append(text, from, at - from);
            from = at + removed.size();
        }
        kept.append(text, from, std::string::npos);
        text = std::move(kept);
    }
    for (char& c : text) {
        if (c == '_') c = ' ';
    }
    return text;
}

std::string join_non_empty(std::initializer_list<const std::string*> parts) {
    std::string out;
    for (const std::string* part : parts) {
        if (part->empty()) continue;
        if (!out.empty()) out += ' ';
        out += *part;
    }
    return out;
}

// Whether one frame rate can stand for all the distinct rates of the profile and its
// compatible settings.
bool frame_rate_is_shown(const std::set<std::uint64_t>& keys) {
    if (keys.size() <= 1) return true;
    if (keys.size() >= 3) return false;
    // Two rates: both high-speed rates belong to one class and the profile's rate stands
    // for both. A normal and a high-speed rate (for example 30 and 240 fps) are different
    // modes, so no single rate is right and none is shown, as when both are normal rates.
    return *keys.begin() >= kHighFrameRateKey;
}

}  // namespace

std::string LensProfile::display_name() const {
    const std::uint64_t w = calib_dimension.w;
    const std::uint64_t h = calib_dimension.h;
    if (w == 0 || h == 0) return "---";

    std::set<std::uint64_t> size_keys{w * 10000 + h};
    std::set<std::uint64_t> rate_keys;
    if (fps > 0) rate_keys.insert(vbase::to_u64(fps * 10000.0));
    for (const Json& setting : compatible_settings) {
        if (!setting.is_object()) continue;
        const auto width = whole_number(setting, "width");
        const auto height = whole_number(setting, "height");
        if (width && height) size_keys.insert(*width * 10000 + *height);
        const auto rate = setting.find("fps");
        if (rate != setting.end() && rate->is_number()) {
            rate_keys.insert(vbase::to_u64(vbase::round_half_away(rate->get<double>() * 10000.0)));
        }
    }
    const bool one_size = size_keys.size() == 1;

    std::string label = join_non_empty({&camera_brand, &camera_model});
    if (one_size) {
        label += ' ';
        label += resolution_label(w, h);
    }
    label += ' ';
    label += aspect_label(w, h);
    label += ' ';
    label += clean_lens_text(join_non_empty({&lens_model, &camera_setting, &note}));
    if (one_size) label += fmt::format(" {}x{}", w, h);
    if (frame_rate_is_shown(rate_keys) && fps > 0) label += fmt::format(" {:.2f}fps", fps);
    return label;
}

}  // namespace vantorix_core::lens_profile
