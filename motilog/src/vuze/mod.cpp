/*
 * Walks the boxes of a clip and gathers what four of them hold into a single sample. The walk is
 * flat: containers are entered by reading on, the other boxes are read or skipped, and each round
 * ends with a seek to the end of its box. A Reading carries the model, image size, sensor lists
 * and JSON tags from box to box. The lens profile is built when the calibration box is met, so it
 * uses the model and size read before that point. The lists, units and orientations become tags
 * after the walk.
 */
#include "motilog/vuze/mod.hpp"

#include "motilog/tags_impl/tag_filter.hpp"
#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"
#include "motilog/util/unicode.hpp"
#include "motilog/util/yaml_json.hpp"
#include "motilog/vuze/box_header.hpp"
#include "vbase/log.hpp"

#include <array>
#include <cmath>
#include <new>
#include <string_view>

namespace motilog::vuze {

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;
using Json = vbase::Json;

constexpr std::string_view kLogTarget = "motilog::vuze";
// Standard YAML writes this directive with a space, not a colon, so it is cut out of the text
// before parsing.
constexpr std::string_view kYamlDirective = "%YAML:1.0";

// Readings beyond these are glitches of the sensor: degrees per second, g.
constexpr double kMaxGyro = 360.0;
constexpr double kMaxAccel = 10.0;

// The one record type whose values are kept; the other known types are stepped over.
constexpr std::uint16_t kMotionRecord = 34;

bool contains(std::span<const std::uint8_t> buffer, std::string_view needle) {
    const std::string_view haystack(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return haystack.find(needle) != std::string_view::npos;
}

IoError cut_short() { return unexpected_eof("failed to fill whole buffer"); }

// Adds a JSON value that is already parsed, with format_json_value as the way to turn it into
// text.
void add_json(tags_impl::GroupedTags& tags, TagGroup group, TagKey key, std::string description, Json value,
              const ParseOptions& options) {
    tags_impl::add_tag(tags,
                       tags_impl::TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description),
                                                 tags_impl::TagValue::make<TagValueKind::Json>(
                                                     tags_impl::LazyValue<Json>::from_parsed(std::move(value),
                                                                                             format_json_value))},
                       options);
}

// The state shared by the box handlers during one walk. The first four members are references, so
// what they refer to must outlive it. The two sensor lists grow together: entry i of both comes
// from the same motion record.
struct Reading {
    VuzeInfo& state;
    const ProgressCallback& progress;
    const CancelFlag& cancel;
    const ParseOptions& options;
    std::vector<tags_impl::TimeVector3<double>> gyro, accel;
    tags_impl::GroupedTags tags;
    std::int32_t width = 0, height = 0;
    // Time of the latest motion record, in milliseconds; it stays 0 when there is none.
    double last_motion_ms = 0.0;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void model(std::span<const std::uint8_t> content);
    void crop(std::span<const std::uint8_t> content);
    void calibration(std::span<const std::uint8_t> content);
    IoResult<void> motion(std::span<const std::uint8_t> content);
};

// Stores the model without its leading brand word, repeated or not: "VuzeXR" gives "XR". Text
// without the prefix is kept whole.
void Reading::model(std::span<const std::uint8_t> content) {
    std::string_view text;
    std::string decoded = util::utf8_lossy(content);
    text = decoded;
    while (text.starts_with("Vuze")) text.remove_prefix(4);
    // The view points into the local decoded string, so the state needs a copy of its own.
    state.model = std::string(text);
}

// Splits the text at spaces and takes the image size from the last two of four numbers: "0 0 3840
// 2160" gives width 3840 and height 2160. Pieces that are not numbers are passed over and do not
// count towards the four.
void Reading::crop(std::span<const std::uint8_t> content) {
    const std::string text = util::utf8_lossy(content);
    std::vector<std::int32_t> numbers;
    std::size_t at = 0;
    for (;;) {
        const auto space = text.find(' ', at);
        const std::string_view piece = std::string_view(text).substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (const auto number = util::parse_i32(piece)) numbers.push_back(*number);
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // With any other count the size stays as it was, which is 0 by 0 if no earlier box set it.
    if (numbers.size() != 4) return;
    width = numbers[2];
    height = numbers[3];
}

// Parses the calibration text, tags the whole document and then tries for a lens profile. Text
// that cannot be used costs a warning and not the reading, so the motion data of the clip still
// comes through.
void Reading::calibration(std::span<const std::uint8_t> content) {
    std::string text = util::utf8_lossy(content);
    for (auto at = text.find(kYamlDirective); at != std::string::npos; at = text.find(kYamlDirective, at))
        text.erase(at, kYamlDirective.size());
    auto document = util::yaml_to_json(util::trim_white_space(text));
    if (!document) {
        VLOG_WARN(kLogTarget, "Failed to parse YAML: {}\n{}", document.error(), text);
        return;
    }
    // The lookup further down works on a constant document and cannot add a missing key, so the
    // key has to be checked first.
    const Json& doc = *document;
    if (!doc.is_object() || !doc.contains("CamModel_V2_Set")) {
        VLOG_WARN(kLogTarget, "Failed to parse YAML: {}", text);
        return;
    }
    // Tagged ahead of the profile, so the document is kept even when no profile can be made from
    // it.
    add_json(tags, TagGroup::Default, TagKey::Metadata, "Calibration", doc, options);
    if (auto profile = build_lens_profile(state.model, doc["CamModel_V2_Set"], width, height))
        add_json(tags, TagGroup::Lens, TagKey::Data, "Lens profile", std::move(*profile), options);
    else
        VLOG_WARN(kLogTarget, "Failed to get lens profile");
}

// Walks the records of one motion box: a 16-bit type, two skipped bytes, then a body whose length
// follows from the type. Readings are appended to the lists, so several such boxes add up. A cut
// record is an error; an unknown type or a cancel ends the walk with success and keeps what was
// gathered.
IoResult<void> Reading::motion(std::span<const std::uint8_t> content) {
    ByteCursor cursor(content);
    while (cursor.remaining() > 0) {
        // The walk ends at the next header, which sees the flag too.
        if (cancelled()) return {};
        // The fraction is of this box's content, not of the file, and starts again at 0 with each
        // motion box.
        if (progress) progress(static_cast<double>(cursor.position()) / static_cast<double>(content.size()));
        if (cursor.remaining() < 4) return vbase::err(cut_short());
        // The reads here and below are dereferenced unchecked; the tests of the remaining length
        // before them guarantee the bytes.
        const std::uint16_t type = *cursor.read_u16_le();
        (void)cursor.skip(2);
        // The lengths of the records after their four header bytes; their values are unused.
        std::uint64_t rest = 0;
        // In all four cases the body is the type number less 2: type 34 has 32 bytes, 8 of time
        // and 6 floats of 4.
        switch (type) {
            case 12: rest = 10; break;
            case 14: rest = 12; break;
            case 32: rest = 30; break;
            case kMotionRecord: rest = 32; break;
            default:
                VLOG_WARN(kLogTarget, "Unknown Vuze tag: {:04x}", type);
                // Without a known length the next record cannot be found, so the rest of the box
                // is given up.
                return {};
        }
        if (cursor.remaining() < rest) return vbase::err(cut_short());
        if (type != kMotionRecord) {
            (void)cursor.skip(rest);
            continue;
        }
        // Stored in microseconds: 2500000 becomes 2500 ms here and 2.5 s in the lists. The
        // acceleration comes before the rotation in the record.
        const double ms = static_cast<double>(*cursor.read_u64_le()) / 1000.0;
        double a[3], g[3];
        for (double& v : a) v = *cursor.read_f32_le();
        for (double& v : g) v = *cursor.read_f32_le();
        // Set before the range tests, so a record dropped as a glitch still counts towards the
        // duration.
        last_motion_ms = ms;
        // Greater-than tests: a value at its limit, and NaN, pass.
        if (std::abs(g[0]) > kMaxGyro || std::abs(g[1]) > kMaxGyro || std::abs(g[2]) > kMaxGyro) {
            VLOG_WARN(kLogTarget, "Invalid gyro value {:.4f} {:.4f} {:.4f}", g[0], g[1], g[2]);
            // The whole record is dropped, good acceleration included, which keeps the two lists
            // in step.
            continue;
        }
        if (std::abs(a[0]) > kMaxAccel || std::abs(a[1]) > kMaxAccel || std::abs(a[2]) > kMaxAccel) {
            VLOG_WARN(kLogTarget, "Invalid accel value {:.4f} {:.4f} {:.4f}", a[0], a[1], a[2]);
            continue;
        }
        const double t = ms / 1000.0;
        gyro.push_back({t, g[0], g[1], g[2]});
        accel.push_back({t, a[0], a[1], a[2]});
    }
    return {};
}

// Reads the content of a box into memory, after checking that the stream holds it.
IoResult<std::vector<std::uint8_t>> read_content(SeekableStream& stream, std::uint64_t start, std::uint64_t size,
                                                 std::uint64_t header) {
    // Checked first because the subtraction below is unsigned and would wrap to a huge length.
    if (size < header)
        return vbase::err(IoError{IoErrorKind::InvalidData,
                                  "box of " + std::to_string(size) + " bytes at " + std::to_string(start - header) +
                                      " is smaller than its " + std::to_string(header) + "-byte header",
                                  {}});
    const std::uint64_t length = size - header;
    VTRY(const std::uint64_t end, stream.seek(SeekFrom::end(0)));
    VTRY_VOID(stream.seek(SeekFrom::start(start)));
    // Compared by subtraction, as start + length could overflow. Testing before the resize keeps a
    // false size from asking for memory the file could never fill.
    if (start > end || length > end - start) return vbase::err(cut_short());
    std::vector<std::uint8_t> content;
    try {
        content.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return vbase::err(IoError{IoErrorKind::OutOfMemory, "no room for a box of " + std::to_string(length) + " bytes", {}});
    }
    VTRY_VOID(stream.read_exact(content));
    return content;
}

}  // namespace

// Looks for the four names as plain bytes anywhere in the buffer, without walking boxes. "slno"
// counts only here; the reader skips that box.
std::optional<VuzeInfo> detect_file(std::span<const std::uint8_t> buffer) {
    if (!contains(buffer, "bmdt")) return std::nullopt;
    for (const std::string_view name : {"modl", "slno", "cali"})
        if (!contains(buffer, name)) return std::nullopt;
    return VuzeInfo{};
}

IoResult<std::vector<TelemetrySample>> read_samples(VuzeInfo& state, SeekableStream& file,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    // Box headers are small reads, mostly close together.
    util::BufferedReader stream(file, kReadBuffer);
    Reading reading{state, progress, cancel, options, {}, {}, {}};
    for (;;) {
        const auto box = next_box_header(stream);
        if (!box) break;
        const std::uint64_t size = box->size;
        const std::uint64_t header = box->length;
        const std::string_view type = box->type_text();
        // The position just past the header: a box at 100 with a 16-byte header gives 116.
        VTRY(const std::uint64_t start, stream.position());
        // A cancel is not an error: the sample is still built from what has been read so far.
        if (reading.cancelled()) break;
        // Containers are entered: their first child is the next header.
        if (type == "moov" || type == "udta") continue;
        if (type == "modl" || type == "rcrp" || type == "cali" || type == "bmdt") {
            VTRY(const auto content, read_content(stream, start, size, header));
            if (type == "modl")
                reading.model(content);
            else if (type == "rcrp")
                reading.crop(content);
            else if (type == "cali")
                reading.calibration(content);
            else
                VTRY_VOID(reading.motion(content));
        }
        // An end beyond 64 bits lies past every file: nothing more can be read.
        const std::uint64_t box_start = start - header;
        if (size > UINT64_MAX - box_start) break;
        // An absolute seek, so it does not matter how much of the box was read. A box at 100 of
        // size 50 leads to 150.
        VTRY_VOID(stream.seek(SeekFrom::start(box_start + size)));
    }

    // Starts from the JSON tags of the walk. The sensor tags are added even when no motion record
    // was found, with empty lists.
    tags_impl::GroupedTags tags = std::move(reading.tags);
    const auto add = [&](tags_impl::TagDescription tag) { tags_impl::add_tag(tags, std::move(tag), options); };
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(reading.accel)));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(reading.gyro)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("deg/s")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", std::string("xYz")));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", std::string("xYz")));

    auto samples = util::one_sample(std::move(tags));
    samples[0].duration_ms = reading.last_motion_ms;
    return samples;
}

}  // namespace motilog::vuze
