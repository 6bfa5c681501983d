/*
 * Recognises clips by a marker text and turns each metadata sample into tags plus timed gyroscope
 * and accelerometer readings. read_samples passes a handler to read_track_samples; for each
 * payload the handler decodes the KLV items, then lets one FrameMetadata object derive the
 * readings from them. That object outlives the single sample, so timestamps and scales gathered
 * early also serve later samples, which makes the order of samples matter. The frame rate is known
 * only after the last sample, so its tag is put in front at the end.
 */
#include "motilog/freefly/mod.hpp"

#include "motilog/gopro/klv.hpp"
#include "motilog/track_samples.hpp"
#include "motilog/util/parsed_tag.hpp"

#include <cmath>
#include <string_view>

namespace motilog::freefly {

namespace {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using Vector = tags_impl::TimeVector3<double>;

constexpr std::string_view kMarker = "com.freeflysystems.frame-metadata";
constexpr std::size_t kMinPayloadSample = 16;  // shorter samples are read but hold no items
constexpr std::size_t kHeaderSkip = 8;         // where the items start in a sample without "TYPE"
constexpr std::size_t kRowValues = 7;          // a counter, then accelerometer and gyroscope x, y, z

// Packs four letters big-endian, the first in the top byte: "FRTS" gives 0x46525453. The result
// has to equal the number under which the KLV walk files a key it has no name for. The cast to
// uint8_t keeps a signed char from spreading its sign bit over the other letters.
constexpr std::uint32_t fourcc(const char (&key)[5]) {
    return (std::uint32_t(std::uint8_t(key[0])) << 24) | (std::uint32_t(std::uint8_t(key[1])) << 16) |
           (std::uint32_t(std::uint8_t(key[2])) << 8) | std::uint32_t(std::uint8_t(key[3]));
}

// The second value of a two-value timestamp item: another length is ignored, a second value
// of another kind than u64 stops the group.
enum class Stamp { Ignored, Taken, WrongKind };
// Appends to `into` only on Taken, so a missing or odd item leaves the history as it was.
Stamp take_stamp(const tags_impl::TagTable& table, std::uint32_t key, std::vector<std::uint64_t>& into) {
    const auto* values = table.get_vec_scalar(TagKey::unknown(key));
    if (!values || values->size() != 2) return Stamp::Ignored;
    const auto* stamp = std::get_if<std::uint64_t>(&(*values)[1]);
    if (!stamp) return Stamp::WrongKind;
    into.push_back(*stamp);
    return Stamp::Taken;
}

// Accepts exactly one row of three or more values and ignores those past the third. On false,
// `scale` is untouched, so the scale from an earlier sample, or the default, stays in force.
bool take_scale(const tags_impl::TagTable& table, std::uint32_t key, std::array<float, 3>& scale) {
    const auto* rows = table.get_vec_vec_f32(TagKey::unknown(key));
    if (!rows || rows->size() != 1 || (*rows)[0].size() < 3) return false;
    scale = {(*rows)[0][0], (*rows)[0][1], (*rows)[0][2]};
    return true;
}

}  // namespace

// Appends one entry to both `gyro` and `accel` for each valid row, so the two stay equally long
// and share their times. State is updated before the rows are read, so a sample's own scales
// already apply to its own rows.
void FrameMetadata::group(const tags_impl::TagTable& table, const VideoTrackInfo* video, std::vector<Vector>& gyro,
                          std::vector<Vector>& accel) {
    if (take_stamp(table, fourcc("FRTS"), frame_timestamps_) == Stamp::WrongKind) return;
    // A stop here keeps the frame timestamp that was just stored; only the scales and rows of this
    // table are passed over.
    if (take_stamp(table, fourcc("IMTS"), imu_timestamps_) == Stamp::WrongKind) return;
    if (take_scale(table, fourcc("CAAC"), accel_scale_)) accel_scale_is_default_ = false;
    take_scale(table, fourcc("CAGY"), gyro_scale_);
    const auto* rows = table.get_vec_vec_scalar(TagKey::unknown(fourcc("ACGY")));
    if (!rows) return;

    // The history covers all samples so far, so front() is the first frame timestamp stored and
    // the origin of every reading's time. With no timestamps at all, 0 stands in.
    const double f0 = frame_timestamps_.empty() ? 0.0 : static_cast<double>(frame_timestamps_.front());
    const double fn = frame_timestamps_.empty() ? 0.0 : static_cast<double>(frame_timestamps_.back());
    const double c = static_cast<double>(frame_timestamps_.size());
    const double in = imu_timestamps_.empty() ? 0.0 : static_cast<double>(imu_timestamps_.back());
    // Seconds from the first frame to the latest IMU timestamp; the rows end 1 ms before it.
    const double base = (in - f0) / 1'000'000.0;
    std::optional<double> m;
    if (video) {
        const double fps = video->frame_rate;
        // The mean frame interval: c timestamps span c - 1 intervals. A rate that is not
        // finite and positive (one timestamp, all equal, no video rate) is no measurement.
        const double rate = fps * ((1000.0 / fps) / (((fn - f0) / (c - 1.0)) / 1000.0));
        if (std::isfinite(rate) && rate > 0.0) m = rate;
    }
    // Counts all rows, including those skipped below, so a malformed row leaves a gap instead of
    // shifting the times of its neighbours.
    const double n = static_cast<double>(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        if (row.size() != kRowValues || !std::holds_alternative<std::uint32_t>(row[0])) continue;
        std::array<double, 6> v{};
        bool valid = true;
        // One value that is not an int16 drops the whole row, so no reading is stored with some
        // axes missing.
        for (std::size_t k = 0; k < 6 && valid; ++k) {
            const auto* count = std::get_if<std::int16_t>(&row[k + 1]);
            valid = count != nullptr;
            if (valid) v[k] = *count;
        }
        if (!valid) continue;
        // With base 0.5 s and 10 rows, row 0 falls at 0.490 s and row 9 at 0.499 s.
        const double t = base - (n - static_cast<double>(i)) / 1000.0;
        // All three accelerometer axes change sign, while the gyroscope axes below keep theirs. At
        // the default scale a count of 4096 becomes about -1 g.
        accel.push_back({t, v[0] * -static_cast<double>(accel_scale_[0]), v[1] * -static_cast<double>(accel_scale_[1]),
                         v[2] * -static_cast<double>(accel_scale_[2])});
        gyro.push_back({t, v[3] * static_cast<double>(gyro_scale_[0]), v[4] * static_cast<double>(gyro_scale_[1]),
                        v[5] * static_cast<double>(gyro_scale_[2])});
        // A sample's items form one group, so one scale serves all its rows.
        accel_readings_in_g_ = accel_scale_is_default_;
        // An empty `m` does not erase an earlier measurement.
        if (m) measured_fps_ = m;
    }
}

void FrameMetadata::add_readings(tags_impl::GroupedTags& tags, const VideoTrackInfo* video, const ParseOptions& options) {
    std::vector<Vector> gyro, accel;
    // Readings are collected first and added after the loop, because adding tags while iterating
    // would change the container being walked. `this->` is needed since the loop variable `group`
    // hides the method.
    for (const auto& [group, table] : tags) this->group(table, video, gyro, accel);
    const auto add = [&](tags_impl::TagDescription tag) { tags_impl::add_tag(tags, std::move(tag), options); };
    if (!gyro.empty()) {
        add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(gyro)));
        add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("rad/s")));
        add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", std::string("xYz")));
    }
    if (!accel.empty()) {
        add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(accel)));
        add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit",
                             std::string(accel_readings_in_g_ ? "g" : "m/s\u00b2")));
        add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", std::string("xYz")));
    }
}

std::optional<FreeflyState> detect_file(std::span<const std::uint8_t> buffer) {
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    if (text.find(kMarker) == std::string_view::npos) return std::nullopt;
    return FreeflyState{};
}

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    FrameMetadata reading;
    std::vector<TelemetrySample> samples;
    // One budget for the whole file: its samples are decoded one by one.
    gopro::klv::ExpansionBudget budget;
    // Returning nullopt passes over a sample that is too short or does not decode, without failing
    // the file. `reading`, captured by reference, is then left unchanged.
    const auto handler = [&](const SampleContext& sample) -> std::optional<tags_impl::GroupedTags> {
        if (sample.data.size() < kMinPayloadSample) return std::nullopt;
        const std::string_view text(reinterpret_cast<const char*>(sample.data.data()), sample.data.size());
        const auto type = text.find("TYPE");
        // Items start at the first "TYPE" wherever it lies in the payload. The fixed skip is in
        // range because shorter samples were turned away above.
        const std::size_t from = type == std::string_view::npos ? kHeaderSkip : type;
        // Passing Default with inheritance on files nested items under that one group too, so the
        // timestamps, scales and rows are found in the same table.
        auto parsed = gopro::klv::parse_gpmf_tags(sample.data.subspan(from), TagGroup::Default, true, options, budget);
        if (!parsed) return std::nullopt;
        tags_impl::GroupedTags tags = std::move(parsed).value();
        reading.add_readings(tags, sample.video_info, options);
        return tags;
    };
    // A frame's items, far below the longest item one of them could state.
    VTRY_VOID(read_track_samples(stream, size, progress, cancel, options, FirstSampleStop::AfterKeptSample,
                                 gopro::klv::kLongestItem, handler, samples));
    // The rate is rounded to a whole number, so 29.97 is reported as 30. Inserting at the front
    // moves the data samples back by one index.
    if (const auto rate = reading.measured_frame_rate()) {
        tags_impl::GroupedTags tags;
        tags_impl::add_tag(tags, util::parsed_tag(TagGroup::Default, TagKey::FrameRate, "Frame rate", std::round(*rate)),
                           options);
        TelemetrySample first;
        first.tag_map = std::move(tags);
        samples.insert(samples.begin(), std::move(first));
    }
    return samples;
}

}  // namespace motilog::freefly
