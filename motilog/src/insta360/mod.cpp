/*
 * Reads the telemetry records at the end of a stream and merges their tags into one sample.
 * read_samples checks the footer, then visits the records through their index or, when there is
 * none, from the last one backwards. The record parser fills the shared Insta360State along the
 * way, and the tags gather in one table. After the walk, apply_extra_metadata uses both to set the
 * IMU orientation, build the lens profile and move sample times. That step must come last and run
 * once per table, because it changes readings in place.
 */
#include "motilog/insta360/mod.hpp"

#include "motilog/insta360/record.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace motilog::insta360 {

namespace {

constexpr std::string_view kLogTarget = "motilog::insta360";
constexpr std::string_view kSignature = "8db42d694ccc418790edff439fe026bf";
// The footer holds a 4-byte trailer size at byte 32 and the 32-character signature from byte 40,
// which ends it exactly: 40 + 32 = 72.
constexpr std::size_t kFooterBytes = 72;
constexpr std::size_t kHeaderBytes = 6;
// The header of the record next to the footer ends where the footer starts.
constexpr std::uint64_t kLastHeaderDistance = kFooterBytes + kHeaderBytes;
// The id is the second byte of the header, one byte nearer the end than its start: 78 - 1 = 77.
constexpr std::uint64_t kLastIdDistance = kLastHeaderDistance - 1;
// "offset_v3" counts as present from this many elements; the lens profile needs more numbers.
constexpr std::size_t kOffsetV3Elements = 20;
// The highest position used in build_lens_profile is 18, so this many numbers cover each access
// there.
constexpr std::size_t kLensNumbers = 21;
constexpr double kDegreesToRadians = 0.017453292519943295;
// Width over this gives the 16:9 output height of square and 4:3 frames; the constant as
// the camera's software writes it, not 16/9.
constexpr double kWideAspect = 1.7777777777777;
// The largest 32-bit value is exact as a double, so comparing against it involves no rounding.
constexpr double kU32Max = 4294967295.0;

using tags_impl::GroupedTags;
using tags_impl::Json;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;
using tags_impl::TimeVector3;

// Also returned when a size or offset in the file points outside the trailer, so a damaged length
// looks to the caller like a stream that ended early.
IoError short_read() { return unexpected_eof("failed to fill whole buffer"); }

// A header follows its record's body, so a reader coming from the end meets the size before the
// bytes it describes.
struct Header {
    std::uint8_t format = 0;
    std::uint8_t id = 0;
    std::uint32_t size = 0;
};

IoResult<Header> read_header(SeekableStream& stream) {
    std::array<std::uint8_t, kHeaderBytes> bytes{};
    VTRY_VOID(stream.read_exact(bytes));
    // The fields are taken from the bytes one at a time: a Header in memory may contain padding,
    // and the stored size is little-endian whatever the host.
    return Header{bytes[0], bytes[1], load_u32_le(&bytes[2])};
}

// A seek to `distance` bytes before the end; distances here stay below 2^33.
IoResult<void> seek_back(SeekableStream& stream, std::uint64_t distance) {
    // The offset counts from the end and is negative, so the unsigned distance is converted to a
    // signed type before the minus sign is applied.
    VTRY(const std::uint64_t at, stream.seek(SeekFrom::end(-static_cast<std::int64_t>(distance))));
    (void)at;
    return {};
}

// The size comes from the file and resize allocates it at once, so callers must first compare it
// with the trailer's bounds, as read_samples does at each call. Earlier content of the buffer is
// overwritten.
IoResult<void> read_into(SeekableStream& stream, std::vector<std::uint8_t>& buffer, std::uint32_t size) {
    buffer.resize(size);
    return stream.read_exact(buffer);
}

// For a key present on both sides the value from the later call wins, so the order in which
// records are visited matters. Groups and keys found on one side are kept as they are.
void merge(GroupedTags& into, GroupedTags&& from) {
    for (auto& [group, table] : from) {
        auto& merged = into[group];
        for (auto& [key, tag] : table) merged.insert_or_assign(key, std::move(tag));
    }
}

// The JSON integer of `key` as an unsigned 32-bit value. A negative one comes only from
// corrupt metadata, and narrowed it would be a size of about 4.29e9: it is refused.
std::optional<std::uint32_t> size_value(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // Tested first because is_number_integer holds for unsigned values too. 4294967295 passes and
    // 4294967296 gives nothing.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    // Floating-point numbers, texts and null end here: they are not rounded or converted into a
    // size.
    return std::nullopt;
}

// A null pointer counts as no metadata. An offset text that could not be parsed is still a string
// in the JSON, so it fails the array test and counts as absent.
bool has_offset_v3(const Json* metadata) {
    if (!metadata) return false;
    const auto it = metadata->find("offset_v3");
    return it != metadata->end() && it->is_array() && it->size() >= kOffsetV3Elements;
}

// Collects the profile's inputs from the metadata JSON and leaves the tags untouched if one is
// missing. Absent nested messages are null in that JSON, hence the is_object tests before their
// members are looked up. metadata itself must be an object.
void lens_profile_from(const Insta360State& state, GroupedTags& tags, const Json& metadata,
                       const ParseOptions& options) {
    const auto dimension = metadata.find("dimension");
    const auto crop = metadata.find("window_crop_info");
    const auto offsets = metadata.find("offset_v3");
    if (dimension == metadata.end() || !dimension->is_object() || crop == metadata.end() || !crop->is_object() ||
        !has_offset_v3(&metadata))
        return;
    const auto width = size_value(*dimension, "x");
    const auto height = size_value(*dimension, "y");
    const auto src_width = size_value(*crop, "src_width");
    const auto src_height = size_value(*crop, "src_height");
    const auto dst_width = size_value(*crop, "dst_width");
    const auto dst_height = size_value(*crop, "dst_height");
    // The source sizes must be readable too, although just the destination sizes are passed on.
    if (!width || !height || !src_width || !src_height || !dst_width || !dst_height) return;
    std::vector<double> v;
    v.reserve(offsets->size());
    for (const Json& element : *offsets)
        if (element.is_number()) v.push_back(element.get<double>());
    build_lens_profile(state, tags, *width, *height, *dst_width, *dst_height, v, options);
}

Json f64_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json dimensions(std::uint32_t w, std::uint32_t h) {
    Json out = Json::object();
    out["w"] = w;
    out["h"] = h;
    return out;
}

// Converting a double outside the target's range is undefined in C++, so both ends are handled
// before the cast. In between, the fraction is cut off: 133.33 gives 133.
std::uint32_t clamp_to_u32(double value) {
    if (!(value > 0.0)) return 0;  // NaN too
    if (value >= kU32Max) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

std::string without_brand(std::string text) {
    constexpr std::string_view kBrand = "Insta360 ";
    // The search resumes at the place of the erasure, so text that moved up is examined as well.
    // "Insta360 OneRS" becomes "OneRS"; a bare "Insta360" lacks the trailing space and stays.
    for (std::size_t at = text.find(kBrand); at != std::string::npos; at = text.find(kBrand, at)) text.erase(at, kBrand.size());
    return text;
}

tags_impl::TagTable* table_of(GroupedTags& tags, const TagGroup& group) {
    // Uses find and not operator[], which would add an empty group to the output for a mere
    // lookup.
    const auto found = tags.find(group);
    return found == tags.end() ? nullptr : &found->second;
}

// The three-axis samples of a group's `Data` tag when they are held parsed; nothing else.
std::vector<TimeVector3<double>>* parsed_readings(GroupedTags& tags, const TagGroup& group) {
    auto* table = table_of(tags, group);
    if (!table) return nullptr;
    const auto tag = table->find(TagKey::Data);
    if (tag == table->end()) return nullptr;
    auto* lazy = tag->second.value.get_if<TagValueKind::Vec_TimeVector3_f64>();
    // Readings still held as raw bytes are not parsed on this path, so callers leave them
    // unchanged. The pointer returned below leads into the tag itself, so writes through it change
    // the output.
    if (!lazy || !lazy->is_parsed()) return nullptr;
    return &tags_impl::lazy_value_get_mut(*lazy);
}

}  // namespace

// Picks the axis letters from the exact, case-sensitive model name and from whether offset_v3 is
// present. The second matters as much as the first: "Insta360 GO 2" gives "XYZ" with it and the
// general "yXZ" without. A missing or unlisted model takes the last return of its branch.
std::string imu_orientation_for(const std::optional<std::string>& camera_type, bool has_offset_v3) {
    const std::string_view model = camera_type ? std::string_view(*camera_type) : std::string_view();
    const bool named = camera_type.has_value();
    if (has_offset_v3) {
        if (named && model == "Insta360 GO Ultra") return "YxZ";
        if (named && model == "Insta360 GO 3S") return "yXZ";
        if (named && (model == "Insta360 GO 2" || model == "Insta360 GO 3")) return "XYZ";
        return "Xyz";
    }
    if (named && model == "Insta360 Go") return "xyZ";
    if (named && model == "Insta360 OneRS") return "yxz";
    if (named && model == "Insta360 ONE X2") return "xZy";
    return "yXZ";
}

// Moves the times of one group's Data tag in place, so a second call would shift them again. A
// missing group or tag is no error.
void shift_sample_times(GroupedTags& tags, const TagGroup& group, double first_frame_offset, double gyro_offset,
                        bool is_raw_gyro) {
    auto* table = table_of(tags, group);
    if (!table) return;
    const auto tag = table->find(TagKey::Data);
    if (tag == table->end()) return;
    if (auto* readings = parsed_readings(tags, group)) {
        for (auto& r : *readings) {
            r.t -= first_frame_offset;
            // The order matters for raw times: the first offset is in their unit, the gyro offset
            // in that of the divided value. With t = 5000, offsets 1000 and 0.5 and the raw flag
            // set, (5000 - 1000) / 1000 - 0.5 = 3.5.
            if (is_raw_gyro) r.t /= 1000.0;
            r.t -= gyro_offset;
        }
        return;
    }
    // The shutter speeds are still raw bytes: parsed here, and left alone when they do not parse.
    if (auto* lazy = tag->second.value.get_if<TagValueKind::Vec_TimeScalar_f64>()) {
        // The gyro offset is not applied to these scalar samples, unlike the three-axis ones
        // above.
        for (auto& e : tags_impl::lazy_value_get_mut(*lazy)) {
            e.t -= first_frame_offset;
            if (is_raw_gyro) e.t /= 1000.0;
        }
    }
}

// Does two things from the same numbers: adds a lens profile tag and turns the gyroscope and
// accelerometer readings by the mounting angles. Too few numbers means neither happens.
void build_lens_profile(const Insta360State& state, GroupedTags& tags, std::uint32_t width, std::uint32_t height,
                        std::uint32_t dst_width, std::uint32_t dst_height, std::span<const double> v,
                        const ParseOptions& options) {
    if (v.size() < kLensNumbers) return;
    const double w = width;
    const double h = height;

    // The aspect ratio in whole percent: 2880 by 2880 gives 100, 3840 by 2880 gives 133 and 3840
    // by 2160 gives 177. A height of 0 is harmless here, as clamp_to_u32 takes the resulting
    // infinity or NaN.
    const auto ratio = clamp_to_u32(w / h * 100.0);
    // A 3840 by 2880 frame gets round(3840 / 1.7777777777777) = 2160 lines of output, while 3840
    // by 2160 keeps its height.
    const std::uint32_t output_height = ratio == 100 || ratio == 133 ? clamp_to_u32(std::round(w / kWideAspect)) : height;

    // In this order, each quotient in parentheses first, so that the results match bit for bit.
    const double fx = v[2] / (static_cast<double>(dst_width) / w);
    // With h = 2160 and dst_height = 1080 the quotient is 0.5 and v[3] is doubled. A dst_height of
    // 0 leaves no finite result, which f64_json later writes as null.
    const double fy = v[3] / (static_cast<double>(dst_height) / h);
    // Rescales the centre from the width v[17] to the frame's width: 3840 against 1920 doubles
    // v[4]. The next line does the same for the height with v[18].
    const double cx = v[4] * (w / v[17]);
    const double cy = v[5] * (h / v[18]);

    Json profile = Json::object();
    profile["calibrated_by"] = "Insta360";
    profile["camera_brand"] = "Insta360";
    profile["camera_model"] = state.camera_type ? without_brand(*state.camera_type) : std::string();
    profile["calib_dimension"] = dimensions(width, height);
    profile["orig_dimension"] = dimensions(width, height);
    // The adjusted height appears just here; the calibration and original dimensions keep the
    // frame's own.
    profile["output_dimension"] = dimensions(width, output_height);
    profile["frame_readout_time"] = state.rolling_shutter_time ? f64_json(*state.rolling_shutter_time) : Json(nullptr);
    profile["official"] = true;
    profile["asymmetrical"] = true;
    Json fisheye = Json::object();
    fisheye["camera_matrix"] = Json::array({Json::array({f64_json(fx), 0.0, f64_json(cx)}),
                                            Json::array({0.0, f64_json(fy), f64_json(cy)}), Json::array({0.0, 0.0, 1.0})});
    // The sixth coefficient is v[1], not the neighbour of v[16], so the list cannot be copied as
    // one range.
    fisheye["distortion_coeffs"] =
        Json::array({f64_json(v[12]), f64_json(v[13]), f64_json(v[14]), f64_json(v[15]), f64_json(v[16]), f64_json(v[1])});
    profile["fisheye_params"] = std::move(fisheye);
    profile["distortion_model"] = "insta360";
    // The synchronisation settings are fixed values; nothing from the stream goes into them.
    Json sync = Json::object();
    sync["initial_offset"] = 0;
    sync["initial_offset_inv"] = false;
    sync["search_size"] = 0.3;
    sync["max_sync_points"] = 5;
    sync["every_nth_frame"] = 1;
    sync["time_per_syncpoint"] = 0.5;
    sync["do_autosync"] = false;
    profile["sync_settings"] = std::move(sync);
    profile["calibrator_version"] = "---";
    // Goes through add_tag with the options, in contrast to the orientation tag, which is put
    // straight into its table.
    add_tag(tags,
            tags_impl::TagDescription{TagGroup::Lens, TagKey::Data, std::nullopt, "Lens profile",
                                      tags_impl::LazyValue<Json>::from_parsed(std::move(profile), lens_profile_json_text)},
            options);

    // The IMU's mounting angles, in degrees about X, Y and Z; a NaN angle counts as none.
    const auto angle = [](double degrees) { return std::isnan(degrees) ? 0.0 : degrees; };
    const double a = angle(v[6]);
    const double b = angle(v[7]);
    const double c = angle(v[8]);
    // Three zero angles make the rotation the identity, so the readings are left as they are.
    if (a == 0.0 && b == 0.0 && c == 0.0) return;
    const double sa = std::sin(a * kDegreesToRadians), ca = std::cos(a * kDegreesToRadians);
    const double sb = std::sin(b * kDegreesToRadians), cb = std::cos(b * kDegreesToRadians);
    const double sc = std::sin(c * kDegreesToRadians), cc = std::cos(c * kDegreesToRadians);
    // R = Rz(c) · Ry(b) · Rx(a).
    const double r[3][3] = {{cb * cc, sa * sb * cc - ca * sc, ca * sb * cc + sa * sc},
                            {cb * sc, sa * sb * sc + ca * cc, ca * sb * sc - sa * cc},
                            {-sb, sa * cb, ca * cb}};
    for (const TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
        auto* readings = parsed_readings(tags, group);
        if (!readings) continue;
        for (auto& s : *readings) {
            // The old values are copied first because the new x is stored before y and z are
            // computed from it. For c = 90 alone the sample (1, 2, 3) becomes (-2, 1, 3), up to
            // rounding.
            const double x = s.x, y = s.y, z = s.z;
            s.x = r[0][0] * x + r[0][1] * y + r[0][2] * z;
            s.y = r[1][0] * x + r[1][1] * y + r[1][2] * z;
            s.z = r[2][0] * x + r[2][1] * y + r[2][2] * z;
        }
    }
}

std::string lens_profile_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Finishes the merged tags in three steps: orientation, lens profile, sample times. Model, sizes
// and offsets come from the metadata JSON in the Default group, while the time values come from
// the state.
void apply_extra_metadata(Insta360State& state, GroupedTags& tags, const ParseOptions& options) {
    const Json* metadata = nullptr;
    if (const auto* defaults = table_of(tags, TagGroup::Default)) {
        const Json* value = defaults->get_json(TagKey::Metadata);
        // With a Default group present the model is taken afresh from its metadata, so a value
        // left in the state cannot outlive metadata without one. With no such group the state's
        // model stays.
        state.camera_type.reset();
        if (value && value->is_object()) {
            metadata = value;
            const auto model = value->find("camera_type");
            if (model != value->end() && model->is_string()) state.camera_type = model->get<std::string>();
        }
    }
    const bool offset_v3 = has_offset_v3(metadata);
    VLOG_DEBUG(kLogTarget, "Has offset_v3: {}", offset_v3);

    const std::string letters = imu_orientation_for(state.camera_type, offset_v3);
    for (const TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
        // Straight into the table: the orientation is no filtered tag.
        if (auto* table = table_of(tags, group))
            table->insert_or_assign(TagKey::Orientation,
                                    util::parsed_tag(group, TagKey::Orientation, "IMU orientation", letters));
    }

    if (metadata) lens_profile_from(state, tags, *metadata, options);

    // An absent timestamp gives 0.0, which shifts nothing. Otherwise the value is divided by 1000:
    // 2500 gives 2.5.
    const double first_frame_offset = state.first_frame_timestamp ? *state.first_frame_timestamp / 1000.0 : 0.0;
    // The flag decides, not the value: a gyro timestamp without the flag is ignored.
    const double gyro_offset = state.is_has_gyro_timestamp ? state.gyro_timestamp / 1000.0 : 0.0;
    for (const TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Exposure})
        shift_sample_times(tags, group, first_frame_offset, gyro_offset, state.is_raw_gyro);
}

// Returns one sample with the tags of the records visited, or an error as soon as a read fails or
// a size does not fit. The one buffer is reused for footer, index and record bodies, so the
// footer's values must be taken out before the next read.
IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options, Insta360State& state) {
    std::vector<std::uint8_t> buffer(kFooterBytes);
    VTRY_VOID(seek_back(stream, kFooterBytes));
    VTRY_VOID(stream.read_exact(buffer));
    if (std::memcmp(buffer.data() + 40, kSignature.data(), kSignature.size()) != 0)
        return vbase::err(IoError{IoErrorKind::NotFound, "no Insta360 trailer signature", {}});
    // Widened to 64 bits so that later sums with 32-bit sizes and offsets cannot wrap.
    const std::uint64_t trailer_size = load_u32_le(&buffer[32]);
    // Records lie inside the trailer, and the trailer inside the stream.
    const std::uint64_t reach = std::min(trailer_size, size);

    // A null flag means the walk cannot be cancelled. Cancelling is not an error: the loop ends,
    // and the tags gathered so far are still finished and returned.
    const auto cancelled = [&] { return cancel && cancel->load(); };
    const auto report = [&]() -> IoResult<void> {
        VTRY(const std::uint64_t at, stream.position());
        // A size of 0 reports 0.0 instead of dividing by zero, and the min keeps the fraction from
        // passing 1.
        if (progress) progress(size == 0 ? 0.0 : std::min(1.0, static_cast<double>(at) / static_cast<double>(size)));
        return {};
    };

    GroupedTags merged;
    record::RecordIndex index;
    std::array<std::uint8_t, 1> last_id{};
    VTRY_VOID(seek_back(stream, kLastIdDistance));
    VTRY_VOID(stream.read_exact(last_id));

    bool walked_index = false;
    // Id 0 marks an index next to the footer. Reading the id has left the stream on the header's
    // size field, so the next four bytes are the index's length.
    if (last_id[0] == 0) {
        std::array<std::uint8_t, 4> length{};
        VTRY_VOID(stream.read_exact(length));
        const std::uint32_t index_size = load_u32_le(length.data());
        if (kLastHeaderDistance + index_size > reach) return vbase::err(short_read());
        VTRY_VOID(seek_back(stream, kLastHeaderDistance + index_size));
        VTRY_VOID(read_into(stream, buffer, index_size));
        // Parsing id 0 is done for its effect on index; the tags it returns are dropped.
        VTRY(GroupedTags ignored, record::parse_insta360_records(state, 0, 0, buffer, &index, options));
        (void)ignored;
        if (!index.empty()) {
            // Set before the first entry is visited, so a cancelled walk does not start over in
            // the backward loop. An empty index leaves it false and the backward loop runs.
            walked_index = true;
            // Checked before the subtraction below, which would wrap round if the trailer were
            // larger than the stream.
            if (trailer_size > size) return vbase::err(short_read());
            const std::uint64_t start = size - trailer_size;
            for (const auto& [id, entry] : index) {
                if (cancelled()) break;
                VTRY_VOID(report());
                // Offsets count from the start of the trailer, and an entry needs room for its
                // body plus the 6-byte header behind it. The first operand is widened so the sum
                // is done in 64 bits.
                if (std::uint64_t{entry.offset} + entry.size + kHeaderBytes > trailer_size) return vbase::err(short_read());
                VTRY(const std::uint64_t at, stream.seek(SeekFrom::start(start + entry.offset)));
                (void)at;
                VTRY_VOID(read_into(stream, buffer, entry.size));
                VTRY(const Header header, read_header(stream));
                // The header behind the body must agree with the index on id and size. An entry
                // that disagrees, or has id 0, is skipped, and the walk goes on with the next.
                if (header.size != entry.size || header.id == 0 || header.id != id) continue;
                VTRY(GroupedTags tags,
                     record::parse_insta360_records(state, header.id, header.format, buffer, nullptr, options));
                merge(merged, std::move(tags));
            }
        }
    }
    if (!walked_index) {
        // distance runs from the stream's end to the start of the current header. A record of 100
        // bytes at 78 has its body from 178 to 78, and the next header starts at 78 + 100 + 6 =
        // 184. A step adds at least 6, so the loop ends even with empty records.
        for (std::uint64_t distance = kLastHeaderDistance; distance < trailer_size;) {
            VTRY_VOID(seek_back(stream, distance));
            if (cancelled()) break;
            VTRY_VOID(report());
            VTRY(const Header header, read_header(stream));
            if (distance + header.size > reach) return vbase::err(short_read());
            // The stream now stands behind the header, and the body lies before it, so this goes
            // back to the body's first byte.
            VTRY_VOID(seek_back(stream, distance + header.size));
            VTRY_VOID(read_into(stream, buffer, header.size));
            VTRY(GroupedTags tags, record::parse_insta360_records(state, header.id, header.format, buffer, nullptr, options));
            // Records arrive last to first here, so for a repeated key the one nearer the
            // trailer's start prevails.
            merge(merged, std::move(tags));
            distance += std::uint64_t{header.size} + kHeaderBytes;
        }
    }

    // Must wait until the walk is over: the metadata and the readings it acts on come from
    // different records, in no order this code relies on.
    apply_extra_metadata(state, merged, options);
    return util::one_sample(std::move(merged));
}

}  // namespace motilog::insta360
