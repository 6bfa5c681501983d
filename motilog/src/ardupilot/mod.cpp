/*
 * Recognises the two forms of the log and turns either into a single telemetry sample. detect_file
 * returns ".bin" or ".log", and read_samples uses that text to choose the binary or the line
 * reader. Both paths end in sample_of, which packs the sensor lists, with fixed units and
 * orientation, into one tag map.
 */
#include "motilog/ardupilot/mod.hpp"

#include "motilog/ardupilot/bin.hpp"
#include "motilog/ardupilot/csv.hpp"
#include "motilog/util/parsed_tag.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace motilog::ardupilot {

namespace {

using namespace tags_impl;
using Readings = std::vector<TimeVector3<double>>;

// The FMT record that describes FMT itself: A3 95, type 0x80, and its own type 0x80.
constexpr std::array<std::uint8_t, 4> kBinaryStart{0xA3, 0x95, 0x80, 0x80};
// Limits the binary search to the start of the buffer, where the log's first record describes its
// own format.
constexpr std::size_t kSignatureWindow = 256;
constexpr std::string_view kFmtFormat = "BBnNZ";
constexpr std::string_view kFmtLabels = "Type,Length,Name,Format,Columns";

// An empty text counts as not found, though std::search would match it at once.
bool contains(std::span<const std::uint8_t> bytes, std::string_view text) {
    const auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                                   [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    return !text.empty() && found != bytes.end();
}

// The lists are added even when empty, so their tags do not show that there are readings. Null
// `quaternions` leaves that tag out, as for text logs, whose reader collects none.
TelemetrySample sample_of(const Readings& accel, const Readings& gyro,
                          const std::vector<TimeQuaternion<double>>* quaternions, const ParseOptions& options) {
    GroupedTags tags;
    const auto add = [&](TagDescription description) { add_tag(tags, std::move(description), options); };
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", accel));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", gyro));
    if (quaternions) add(util::parsed_tag(TagGroup::Quaternion, TagKey::Data, "Quaternion data", *quaternions));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("m/s\u00b2")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("rad/s")));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", std::string("zyx")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", std::string("zyx")));
    TelemetrySample sample;
    sample.tag_map = std::move(tags);
    return sample;
}

}  // namespace

std::optional<std::string> detect_file(std::span<const std::uint8_t> buffer) {
    // Also guarantees the 4 bytes that first() needs below.
    if (buffer.size() <= 4) return std::nullopt;
    if (std::ranges::equal(buffer.first(kBinaryStart.size()), kBinaryStart)) {
        // A buffer shorter than the window is searched in the bytes it holds.
        const auto window = buffer.first(std::min(buffer.size(), kSignatureWindow));
        if (contains(window, kFmtFormat) && contains(window, kFmtLabels)) return ".bin";
    }
    // The three names may stand anywhere and in any order, but all must lie within the buffer
    // given; a log without VSTB lines is not recognised.
    if (contains(buffer, "FMT,") && contains(buffer, "PARM,") && contains(buffer, "VSTB,")) return ".log";
    return std::nullopt;
}

IoResult<std::vector<TelemetrySample>> read_samples(const std::optional<std::string>& log_kind, SeekableStream& stream,
                                                    std::uint64_t size, const ProgressCallback& progress,
                                                    const CancelFlag& cancel, const ParseOptions& options) {
    std::vector<TelemetrySample> samples;
    // Any other kind, an unset one included, ends in InvalidData before the stream is read.
    if (log_kind == ".bin") {
        VTRY(const bin::SensorLists lists, bin::read_sensor_lists(stream, size, progress, cancel));
        samples.push_back(sample_of(lists.accelerometer(), lists.gyroscope(), &lists.quaternions, options));
    } else if (log_kind == ".log") {
        // The text path takes neither the size, the progress callback nor the cancel flag, so it
        // runs to the end of the stream once started.
        VTRY(const csv::TextLists lists, csv::read_text_dump(stream));
        samples.push_back(sample_of(lists.accelerometer, lists.gyroscope, nullptr, options));
    } else {
        return vbase::err(IoError{IoErrorKind::InvalidData, {}, {}});
    }
    return samples;
}

}  // namespace motilog::ardupilot
