// Keyframes, trim ranges, the background and the light refraction coefficient.
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/import_pvt.hpp"
#include "vantorix_core/project/reading.hpp"
#include "vantorix_core/video_metadata.hpp"

#include "vbase/log.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace vantorix_core::project::detail {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::project";

using Ranges = std::vector<std::pair<double, double>>;

// The elements that are arrays of exactly two numbers, divided by `divisor`, in document
// order; nothing is sorted, merged or checked.
Ranges read_pairs(const vbase::Json& array, double divisor) {
    Ranges out;
    for (const vbase::Json& element : array) {
        if (!element.is_array() || element.size() != 2) continue;
        const auto start = read_number(&element[0]);
        const auto end = read_number(&element[1]);
        if (start && end) out.emplace_back(*start / divisor, *end / divisor);
    }
    return out;
}

std::array<float, 4> read_colour(const vbase::Json& array) {
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(read_number(&array[i]).value_or(0.0));
    return out;
}

}  // namespace

void import_keyframes(ImportContext& ctx) {
    if (const vbase::Json* keyframes = member(ctx.document, key::kKeyframes)) {
        ctx.manager.keyframes->write()->load_from_json(*keyframes);
    }
}

void import_trim_and_background(ImportContext& ctx) {
    const vbase::Json& doc = ctx.document;
    CoreManager& m = ctx.manager;

    if (const auto start = read_number(doc, key::kTrimStart)) {
        if (const auto end = read_number(doc, key::kTrimEnd)) m.params->write()->trim_ranges = Ranges{{*start, *end}};
    }
    double duration_ms = 0.0;
    double fps = 0.0;
    {
        const auto p = m.params->read();
        duration_ms = p->duration_ms;
        fps = p->fps;
    }
    if (const vbase::Json* ms = array_member(doc, key::kTrimRangesMs)) {
        // A duration above 1 ms, or the settled one of a clip, however short: a frame at
        // 1,000 fps lasts 1 ms, at 10,000 fps a tenth of that.
        const bool duration_known =
            std::isfinite(duration_ms) && (duration_ms > 1.0 || playable_clip(fps, duration_ms / 1000.0));
        Ranges ranges = read_pairs(*ms, duration_known ? duration_ms : 1.0);
        if (duration_known || ranges.empty()) {
            m.params->write()->trim_ranges = std::move(ranges);
        } else {
            // Milliseconds taken as fractions would trim far outside the clip.
            VLOG_WARN(kLogTarget, "Skipping {} trim ranges in milliseconds: the clip's duration is unknown ({} ms)",
                      ranges.size(), duration_ms);
        }
    } else if (const vbase::Json* fractions = array_member(doc, key::kTrimRanges)) {
        m.params->write()->trim_ranges = read_pairs(*fractions, 1.0);
    }

    auto p = m.params->write();
    if (const vbase::Json* colour = array_member(doc, key::kBackgroundColor); colour && colour->size() == 4) {
        p->background_color = read_colour(*colour);
    }
    if (const auto mode = read_i32(doc, key::kBackgroundMode)) {
        p->background_mode = *mode >= 0 && *mode <= 3 ? static_cast<std::uint8_t>(*mode) : std::uint8_t{0};
    }
    if (const auto v = read_number(doc, key::kBackgroundMargin)) p->background_margin = *v;
    if (const auto v = read_number(doc, key::kBackgroundMarginFeather)) p->background_margin_feather = *v;
    if (const auto v = read_number(doc, key::kLightRefractionCoefficient)) p->light_refraction_coefficient = *v;
}

}  // namespace vantorix_core::project::detail
