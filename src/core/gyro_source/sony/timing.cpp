/*
 * Reads one telemetry sample's tags for two separate uses. `frame_time_offset` is a pure
 * calculation that places the frame on the gyro time line. `collect_camera_stab_data` appends the
 * sample's stabiliser entries to a collection that grows over the whole file, so it has to be
 * called in sample order. Both look up their groups first and give up before producing anything
 * when a required value is missing.
 */
#include "vantorix_core/gyro_source/sony/timing.hpp"

#include "vantorix_core/gyro_source/sony/tags_pvt.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace vantorix_core::gyro_source::sony {

using namespace detail;

namespace {
// Tag 0xE436 of the gyroscope group: the divisor that turns TimeOffset into seconds.
constexpr std::uint32_t kTimeOffsetScaleTag = 0xE436;
constexpr double kDefaultTimeOffsetScale = 1'000'000.0;
// This model's frames start 1.5 ms later than its metadata says.
constexpr std::string_view kLateFrameModel = "DSC-RX0M2";
constexpr double kLateFrameExtraMs = 1.5;
}  // namespace

std::optional<FrameTimeOffset> frame_time_offset(bool readout_known, double readout_ms,
                                                 const motilog::TelemetryInput& input,
                                                 const motilog::tags_impl::GroupedTags& tags, double imu_rate) {
    const double extra = input.camera_type.model_name() == kLateFrameModel ? kLateFrameExtraMs : 0.0;

    // Either table may be null here; the getters then return nothing and the combined check below
    // rejects the sample.
    const TagTable* imager = find_group(tags, TagGroup::Imager);
    const TagTable* gyro = find_group(tags, TagGroup::Gyroscope);
    const auto first_frame = get_f64(imager, TagKey::FirstFrameTimestamp);
    const auto exposure = get_f64(imager, TagKey::ExposureTime);
    const auto time_offset = get_f64(gyro, TagKey::TimeOffset);
    const auto frequency = get_i32(gyro, TagKey::Frequency);
    // A frequency of 0 gives no gyro period to work with: the tag is as good as missing.
    if (!first_frame || !exposure || !time_offset || !frequency || *frequency == 0) return std::nullopt;

    const auto scale_tag = get_i32(gyro, TagKey::unknown(kTimeOffsetScaleTag));
    const double k = scale_tag && *scale_tag != 0 ? static_cast<double>(*scale_tag) : kDefaultTimeOffsetScale;
    const double v = *first_frame;
    const double u = *exposure;
    const double l = *time_offset;
    const double g = static_cast<double>(*frequency);

    // The offset in microseconds, and the part of it that does not fill a whole gyro period.
    const double m = vbase::round_half_away((1'000'000.0 / k) * (l * 1000.0));
    const double period = 1'000'000.0 / g;
    // The remainder after whole gyro periods. With the default scale, an offset of 5.3 gives m =
    // 5300; at 1000 samples per second the period is 1000, so t = 5300 - 5 * 1000 = 300.
    const double t = vbase::round_half_away(m - std::floor(m / period) * period);

    // Half the readout moves the reference from the start of the readout to its middle; an unknown
    // readout adds nothing.
    const double readout_half = readout_known ? readout_ms * 0.5 : 0.0;
    // Subtracting half the exposure steps back from the frame time. Adding t back while
    // subtracting `l` leaves, at the default scale, only whole gyro periods removed. With v = 100,
    // u = 10, a 16 ms readout and the 5.3 offset above: 100 - 5 + 8 + 0.3 - 5.3 = 98.
    const double offset_ms = extra + (v - u * 0.5 + readout_half) + t / 1000.0 - l;
    // Stretches the offset by the ratio of the caller's rate to the tagged one; equal rates leave
    // it unchanged.
    const double scaled = imu_rate * offset_ms / g;
    // Infinite or NaN inputs carry through the arithmetic, so this one test at the end covers them
    // all.
    if (!std::isfinite(scaled)) return std::nullopt;
    return FrameTimeOffset{g, scaled};
}

void collect_camera_stab_data(RawCameraStabData& collected, const motilog::tags_impl::GroupedTags& tags,
                              double fps) {
    const TagTable* imager = find_group(tags, TagGroup::Imager);
    const TagTable* ibis = find_group(tags, TagGroup::IBIS);
    const TagTable* lens_oss = find_group(tags, TagGroup::LensOSS);
    const TagTable* gyro = find_group(tags, TagGroup::Gyroscope);
    // Only these two groups are required; a sample without IBIS or lens data still adds a frame
    // entry.
    if (imager == nullptr || gyro == nullptr) return;

    const auto frequency = get_i32(gyro, TagKey::Frequency);
    const auto first_frame = get_f64(imager, TagKey::FirstFrameTimestamp);
    const auto exposure = get_f64(imager, TagKey::ExposureTime);
    const auto sensor_size = get_u32x2(imager, TagKey::SensorSizePixels);
    const auto pixel_pitch = get_u32x2(imager, TagKey::PixelPitch);
    const auto origin = get_f32x2(imager, TagKey::CaptureAreaOrigin);
    const auto area = get_f32x2(imager, TagKey::CaptureAreaSize);
    // Every required value is tested before the first `push_back`, which keeps the four per-frame
    // lists equally long.
    if (!frequency || !first_frame || !exposure || !sensor_size || !pixel_pitch || !origin || !area) return;

    // Taken before anything is appended, so it is the index this sample's first entry will get:
    // with 300 entries already stored, start is 300. If the sample brings no entries, the next
    // sample records the same start.
    const std::uint64_t start = collected.stab_times.size();

    if (const auto* positions = ibis ? ibis->get_vec_time_vector3_i32(TagKey::Data) : nullptr) {
        const auto* angles = ibis->get_vec_time_vector3_i32(TagKey::Data2);
        // Still ahead of any append, so leaving here drops the whole sample without a trace in the
        // collection.
        if (angles == nullptr) return;
        const std::size_t n = std::min(positions->size(), angles->size());
        for (std::size_t i = 0; i < n; ++i) {
            collected.stab_times.push_back((*positions)[i].t);
            collected.ibis_x.push_back((*positions)[i].x);
            collected.ibis_y.push_back((*positions)[i].y);
            // Only z comes from the angle list; the time, x and y come from the position entry
            // with the same index.
            collected.ibis_z.push_back((*angles)[i].z);
        }
    }
    if (const auto* shifts = lens_oss ? lens_oss->get_vec_time_vector3_i32(TagKey::Data) : nullptr) {
        for (const auto& entry : *shifts) {
            // Lens times stand in only while no IBIS sample has been seen.
            if (collected.ibis_x.empty()) collected.stab_times.push_back(entry.t);
            collected.ois_x.push_back(entry.x);
            collected.ois_y.push_back(entry.y);
        }
    }

    // The length of one frame in microseconds, 40000 at 25 fps. `StabTimeline` adds it to negative
    // steps, where the times restart.
    collected.frame_duration_us = vbase::to_i32(1'000'000.0 / fps);
    // The tag is in milliseconds, the collection in microseconds; the frame timestamp below is
    // converted the same way.
    collected.exposure_times.push_back(*exposure * 1000.0);
    collected.sample_starts.push_back(start);
    collected.crop_areas.push_back({origin->first, origin->second, area->first, area->second});
    collected.gyro_frequency = static_cast<double>(*frequency);
    collected.frame_timestamps.push_back(*first_frame * 1000.0);
    // Overwritten, not appended: the last contributing sample decides the geometry used for every
    // frame's spline record.
    collected.pixel_pitch = *pixel_pitch;
    collected.sensor_size = *sensor_size;
}

}  // namespace vantorix_core::gyro_source::sony
