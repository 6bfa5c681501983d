// Camera quaternions: each payload's CORI (camera) and IORI (image) streams multiplied into
// one timed list, the "Quaternion data" tag.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/value_format.hpp"

#include <cmath>
#include <limits>

namespace motilog::gopro {

using tags_impl::GroupedTags;
using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagTable;
using tags_impl::TagValueKind;

namespace {

// Also stands in for a Scale tag that is missing or 0. A raw 16384 then becomes about 0.5.
constexpr std::int16_t kDefaultScale = 32767;  // the full i16 range is ±1

// Components are already divided by the scale, with x negated. Of a multiplied pair, only the
// camera entry's time reaches the output.
struct TimedQuaternion {
    std::int64_t time_us = 0;
    double w = 0, x = 0, y = 0, z = 0;
};

// Null covers both a key that is absent and one whose value is of another kind, so callers can go
// on to a fallback either way.
template <TagValueKind K>
const tags_impl::tag_value_t<K>* value_of(const TagTable& table, const TagKey& key) {
    const auto found = table.find(key);
    if (found == table.end()) return nullptr;
    const auto* lazy = found->second.value.template get_if<K>();
    return lazy ? &tags_impl::lazy_value_get(*lazy) : nullptr;
}

const TagKey& tick_key() {
    static const TagKey key = TagKey::unknown(klv::fourcc_number({'T', 'I', 'C', 'K'}));
    return key;
}

std::int64_t timestamp_us(const TagTable& table) {
    const auto* stmp = value_of<TagValueKind::u64>(table, TagKey::TimestampUs);
    return stmp ? static_cast<std::int64_t>(*stmp) : 0;
}

// The start of the same stream in the next payload: its STMP, else its TICK (milliseconds).
std::optional<std::int64_t> next_start(const GroupedTags* next, const TagGroup& group) {
    // Without a next payload that holds this stream there is no result, and the caller keeps the
    // spacing it worked out last.
    if (!next) return std::nullopt;
    const auto found = next->find(group);
    if (found == next->end()) return std::nullopt;
    if (const auto* stmp = value_of<TagValueKind::u64>(found->second, TagKey::TimestampUs))
        return static_cast<std::int64_t>(*stmp);
    // Widened to 64 bits before the multiplication: 5,000,000 ms is 5,000,000,000 us, which 32
    // bits cannot hold.
    if (const auto* tick = value_of<TagValueKind::u32>(found->second, tick_key()))
        return static_cast<std::int64_t>(*tick) * 1000;
    // The stream is there but carries no stamp. Zero, unlike no result, makes the caller compute a
    // new spacing.
    return 0;
}

// Signed overflow is undefined, and the stamps come from the file and may hold any value, so the
// sum is formed in unsigned arithmetic, which wraps.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Rounded half away from zero, saturating; NaN is 0.
std::int64_t saturating_round(double value) {
    // Must come first: NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    // The literal rounds to the largest double below 2^63, so a greater value is at least 2^63 and
    // would not fit the cast.
    constexpr double kMax = 9.223372036854775e18;
    if (value > kMax) return std::numeric_limits<std::int64_t>::max();
    if (value < -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(value));
}

// Run-wide state: the time origin, the last spacing and the per-stream frame counters.
struct Run {
    std::optional<std::int64_t> base_us;
    // Shared by both streams and kept across payloads, so a payload with no successor is spaced
    // like the one before it.
    std::int64_t step_us = 0;
    // Each stream counts its own frames. One shared counter would advance twice per frame and push
    // the image times behind the camera's.
    double camera_frame_ms = 0.0;
    double image_frame_ms = 0.0;
};

}  // namespace

// Needs the samples complete and in stream order, since a payload's spacing depends on the start
// of the one after it. With a frame rate the times are counted from frames instead of taken from
// the stamps.
void add_quaternion_data(GoProState& state, std::vector<TelemetrySample>& samples, std::optional<double> frame_rate,
                         const ParseOptions& options) {
    Run run;
    std::vector<TimedQuaternion> camera;
    std::vector<TimedQuaternion> image;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].tag_map) continue;
        camera.clear();
        image.clear();
        const GroupedTags* next = i + 1 < samples.size() && samples[i + 1].tag_map ? &*samples[i + 1].tag_map : nullptr;
        for (const auto& [group, table] : *samples[i].tag_map) {
            const bool is_camera = group == TagGroup::CameraOrientation;
            if (!is_camera && group != TagGroup::ImageOrientation) continue;
            const auto* scale_tag = table.get_i16(TagKey::Scale);
            // A scale of 0 would make every component infinite or undefined.
            const double scale = scale_tag && *scale_tag != 0 ? *scale_tag : kDefaultScale;
            const std::int64_t cur = timestamp_us(table);
            const auto next_us = next_start(next, group);
            // Set by the first orientation table met, even one without quaternions, and never
            // moved afterwards, so the times of all payloads share one origin.
            if (!run.base_us) run.base_us = cur;
            const auto* quaternions = table.get_vec_quaternion_i16(TagKey::Data);
            if (!quaternions) continue;
            state.has_quaternions = true;
            // Keeps the division below from dividing by zero. The flag above is set even for an
            // empty list.
            if (quaternions->empty()) continue;
            // The gap is split evenly and truncated: from 1,000,000 to 2,001,000 us with 60
            // quaternions, the step is 16,683 us.
            if (next_us) run.step_us = wrapping_sub(*next_us, cur) / static_cast<std::int64_t>(quaternions->size());
            std::int64_t running = cur;
            double& frame_ms = is_camera ? run.camera_frame_ms : run.image_frame_ms;
            auto& into = is_camera ? camera : image;
            for (const auto& q : *quaternions) {
                std::int64_t time_us;
                if (frame_rate) {
                    // At 50 frames per second the times run 0, 20,000, 40,000 us, and the counter
                    // goes on into the next payload. Rounding only the result keeps its error from
                    // adding up.
                    time_us = saturating_round(frame_ms * 1000.0);
                    frame_ms += 1000.0 / *frame_rate;
                } else {
                    time_us = wrapping_sub(running, *run.base_us);
                }
                into.push_back({time_us, q.w / scale, -q.x / scale, q.y / scale, q.z / scale});
                running = wrapping_add(running, run.step_us);
            }
        }
        // Entries are paired by index, so streams of unequal length cannot be matched and the
        // payload gets no tag. The counters and the spacing have moved on all the same.
        if (camera.empty() || camera.size() != image.size()) continue;
        std::vector<tags_impl::TimeQuaternion<double>> out;
        out.reserve(camera.size());
        for (std::size_t j = 0; j < camera.size(); ++j) {
            const TimedQuaternion& a = camera[j];
            const TimedQuaternion& b = image[j];
            // Hamilton product, camera on the left. It is not commutative, so swapping the factors
            // would give another rotation. The time turns from microseconds to milliseconds.
            out.push_back({static_cast<double>(a.time_us) / 1000.0,
                           {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w}});
        }
        using List = std::vector<tags_impl::TimeQuaternion<double>>;
        // Added only after the loop over this tag map has ended, as it may insert a new group into
        // the map.
        tags_impl::add_tag(*samples[i].tag_map,
                           TagDescription{TagGroup::Quaternion, TagKey::Data, std::nullopt, "Quaternion data",
                                          LazyValue<List>::from_parsed(std::move(out), &format_value_debug<List>)},
                           options);
    }
}

}  // namespace motilog::gopro
