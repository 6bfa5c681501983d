/*
 * Walks the boxes of a file, parses the records inside kfix and kvar boxes and turns them into a
 * single sample. parse_record yields a map from field name to raw bytes or JSON; Reading takes
 * sensor entries out of the bytes and copies the JSON fields to the extra metadata. One Reading
 * serves all boxes, so its lists grow and a later metadata field replaces an earlier one of the
 * same name. The tags are built after the loop, because the lens flag that decides the orientation
 * can turn up in any kfix box.
 */
#include "motilog/kandao/qoocam_ego.hpp"

#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"
#include "motilog/vuze/box_header.hpp"
#include "vbase/log.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <string_view>

namespace motilog::kandao::qoocam_ego {

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

using tags_impl::TagGroup;
using tags_impl::TagKey;
using Json = vbase::Json;

constexpr std::string_view kLogTarget = "motilog::kandao::qoocam_ego";
constexpr std::string_view kUltra = "QooCam 3 Ultra";

// Byte payloads are read in pieces of this size, so that a count beyond the data ends in
// the end-of-data error rather than in one allocation of up to 4 GiB.
constexpr std::size_t kChunk = 1 << 20;

// A 64-bit time in microseconds, then three gyroscope and three accelerometer counts of 2 bytes
// each: 8 + 6 + 6.
constexpr std::size_t kImuEntry = 20;
constexpr std::size_t kExposureEntry = 8;
// Used when a record's INFO gives no range that reads as a number. Under the halving in kvar they
// equal ranges of 2000 and 4.
constexpr double kDefaultGyroDivisor = 1000.0;
constexpr double kDefaultAccelDivisor = 2.0;

bool contains(std::span<const std::uint8_t> buffer, std::string_view needle) {
    const std::string_view haystack(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return haystack.find(needle) != std::string_view::npos;
}

// Strips the NUL padding of fixed-size text areas. NULs go from both ends, those inside stay, and
// a text of nothing but NULs becomes empty.
std::string record_text(std::span<const std::uint8_t> bytes) {
    std::string text = util::utf8_lossy(bytes);
    const auto first = text.find_first_not_of('\0');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('\0');
    return text.substr(first, last - first + 1);
}

IoResult<std::uint32_t> read_u32(ByteSource& in) {
    std::array<std::uint8_t, 4> bytes{};
    VTRY_VOID(in.read_exact(bytes));
    return load_u32_le(bytes.data());
}

// Each piece is filled before room for the next is made: 2.5 MiB is read as 1, 1 and 0.5 MiB. A
// count of 0 reads nothing and gives an empty vector.
IoResult<std::vector<std::uint8_t>> read_bytes(ByteSource& in, std::uint32_t count) {
    std::vector<std::uint8_t> out;
    std::uint64_t left = count;
    while (left > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        const std::size_t at = out.size();
        out.resize(at + piece);
        VTRY_VOID(in.read_exact(std::span(out).subspan(at)));
        left -= piece;
    }
    return out;
}

// N is the width in the stream and must agree with the type: 4 for S32 and U32, 8 for U64 and
// DOUBLE. In the 8-byte branch whatever is not U64 is taken as a double.
template <std::size_t N>
IoResult<Json> read_number(ByteSource& in, std::string_view type) {
    std::array<std::uint8_t, N> b{};
    VTRY_VOID(in.read_exact(b));
    if constexpr (N == 4) {
        const std::uint32_t u = load_u32_le(b.data());
        if (type == "S32") {
            const auto s = static_cast<std::int32_t>(u);
            // A non-negative S32 is stored unsigned, as U32 values are. The bytes FF FF FF FF are
            // -1 as S32 and 4294967295 as U32.
            return s < 0 ? Json(static_cast<std::int64_t>(s)) : Json(static_cast<std::uint64_t>(s));
        }
        return Json(static_cast<std::uint64_t>(u));
    } else {
        const std::uint64_t u = load_u64_le(b.data());
        if (type == "U64") return Json(u);
        const double d = std::bit_cast<double>(u);
        // JSON numbers are finite.
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
}

IoResult<Json> read_numbers(ByteSource& in, std::string_view type, std::uint32_t count) {
    const bool wide = type == "U64" || type == "DOUBLE";
    const auto one = [&]() { return wide ? read_number<8>(in, type) : read_number<4>(in, type); };
    // A single element becomes a bare value, not an array of one; a count of 0 gives an empty
    // array.
    if (count == 1) return one();
    Json array = Json::array();
    // One element at a time: a lying count ends at the end of the data.
    for (std::uint32_t i = 0; i < count; ++i) {
        VTRY(Json value, one());
        array.push_back(std::move(value));
    }
    return array;
}

// White-space separated KEY=VALUE pairs; a token with no "=" or more than one is no pair.
std::map<std::string, std::string> info_pairs(std::string_view text) {
    std::map<std::string, std::string> pairs;
    std::vector<std::string> tokens;
    std::string token;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        // U8_NEXT has moved i past one code point. A negative c marks malformed bytes, which stay
        // in the token unchanged.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!token.empty()) tokens.push_back(std::move(token));
            token.clear();
        } else {
            token.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    for (const std::string& t : tokens) {
        const auto eq = t.find('=');
        if (eq == std::string::npos || t.find('=', eq + 1) != std::string::npos) continue;
        // A key given twice keeps its later value.
        pairs[t.substr(0, eq)] = t.substr(eq + 1);
    }
    return pairs;
}

// State gathered over all boxes. The two times follow the IMU entries, not the exposure ones, and
// last_ms has a meaning only once first_ms is set. The lens flag is raised by kfix and never
// lowered.
struct Reading {
    std::vector<tags_impl::TimeVector3<double>> gyro, accel;
    std::vector<tags_impl::TimeScalar<double>> exposure;
    std::unordered_map<std::string, Json> extra;
    bool lens_flag = false;
    std::optional<double> first_ms;
    double last_ms = 0.0;

    // Fields held as bytes are left out, which keeps raw sensor payloads out of the metadata. A
    // field of unknown type is copied as null.
    void copy_json(const Record& record) {
        for (const auto& [name, value] : record)
            if (const Json* json = std::get_if<Json>(&value)) extra[name] = *json;
    }
    void kfix(const Record& record);
    IoResult<void> kvar(const Record& record);
};

// Null both when the field is absent and when it holds JSON. The pointer looks into the record, so
// the record must outlive its use.
const std::vector<std::uint8_t>* bytes_named(const Record& record, const std::string& name) {
    const auto found = record.find(name);
    return found == record.end() ? nullptr : std::get_if<std::vector<std::uint8_t>>(&found->second);
}

void Reading::kfix(const Record& record) {
    copy_json(record);
    // An empty lens index has no first byte and leaves the flag as it is.
    if (const auto* lens = bytes_named(record, "LENS_INDEX"); lens && !lens->empty() && (*lens)[0] == 1)
        lens_flag = true;
}

// Appends the IMU and exposure entries of one record. INFO is evaluated first because it sets the
// divisors for the IMU entries of the same record; they do not carry over, and the next record
// starts from the defaults.
IoResult<void> Reading::kvar(const Record& record) {
    if (record.empty()) return {};
    double gyro_divisor = kDefaultGyroDivisor;
    double accel_divisor = kDefaultAccelDivisor;
    if (const auto info = record.find("INFO"); info != record.end()) {
        const Json* json = std::get_if<Json>(&info->second);
        if (json && json->is_string()) {
            const auto pairs = info_pairs(json->get_ref<const std::string&>());
            // A range is the full scale either side of zero: the divisor is half of it.
            if (const auto g = pairs.find("V_G_RANGE"); g != pairs.end())
                if (const auto range = util::parse_f64(g->second)) gyro_divisor = *range * 0.5;
            // V_A_RANGE=8 gives a divisor of 4, so a raw 6 becomes 1.5.
            if (const auto a = pairs.find("V_A_RANGE"); a != pairs.end())
                if (const auto range = util::parse_f64(a->second)) accel_divisor = *range * 0.5;
        }
    }
    if (const auto* imu = bytes_named(record, "IMU")) {
        for (std::size_t at = 0; at < imu->size(); at += kImuEntry) {
            // A payload that is no multiple of 20 bytes fails the whole read, even though its full
            // entries are already in the lists.
            if (imu->size() - at < kImuEntry) return vbase::err(unexpected_eof("failed to fill whole buffer"));
            const std::uint8_t* e = imu->data() + at;
            const auto raw = [e](std::size_t offset) {
                return static_cast<double>(static_cast<std::int16_t>(e[offset] | (e[offset + 1] << 8)));
            };
            const double ms = static_cast<double>(load_u64_le(e)) / 1000.0;
            if (!first_ms) first_ms = ms;
            last_ms = ms;
            const double t = ms / 1000.0;
            gyro.push_back({t, raw(8) / gyro_divisor, raw(10) / gyro_divisor, raw(12) / gyro_divisor});
            accel.push_back({t, raw(14) / accel_divisor, raw(16) / accel_divisor, raw(18) / accel_divisor});
        }
    }
    if (const auto* exp = bytes_named(record, "EXP")) {
        for (std::size_t at = 0; at < exp->size(); at += kExposureEntry) {
            if (exp->size() - at < kExposureEntry) return vbase::err(unexpected_eof("failed to fill whole buffer"));
            const std::uint8_t* e = exp->data() + at;
            // The first word goes in unscaled, the second divided by 1000: 8333 becomes 8.333.
            exposure.push_back({static_cast<double>(load_u32_le(e)), static_cast<double>(load_u32_le(e + 4)) / 1000.0});
        }
    }
    copy_json(record);
    return {};
}

// The lens flag matters for kUltra only, where it changes just the case of the x. Another model,
// or none, gives XYZ.
std::string orientation(const std::optional<std::string>& model, bool lens_flag) {
    if (model && *model == kUltra) return lens_flag ? "yxz" : "yXZ";
    return "XYZ";
}

}  // namespace

std::optional<QooCamEgoInfo> detect_file(std::span<const std::uint8_t> buffer) {
    // Tested first, so a buffer that holds both names counts as QooCam EGO.
    if (contains(buffer, "QooCam EGO")) return QooCamEgoInfo{std::string("QooCam EGO")};
    if (contains(buffer, kUltra)) return QooCamEgoInfo{std::string(kUltra)};
    return std::nullopt;
}

namespace {

// A field's value is built where it is read: assigning it into a default one made g++ warn of an
// uninitialised vector on the variant's reset path.
IoResult<RecordValue> read_record_value(ByteSource& stream, const std::string& type, std::uint32_t count) {
    // U8 alone stays as bytes, the form in which kfix and kvar look for LENS_INDEX, IMU and EXP;
    // the other types become JSON.
    if (type == "U8") {
        VTRY(auto bytes, read_bytes(stream, count));
        return RecordValue(std::move(bytes));
    }
    if (type == "CHAR") {
        VTRY(const auto bytes, read_bytes(stream, count));
        return RecordValue(Json(record_text(bytes)));
    }
    if (type == "S32" || type == "U32" || type == "U64" || type == "DOUBLE") {
        VTRY(Json numbers, read_numbers(stream, type, count));
        return RecordValue(std::move(numbers));
    }
    // Its elements have no known size: the next name follows the count directly.
    VLOG_ERROR(kLogTarget, "Unknown type: {}", type);
    return RecordValue(Json(nullptr));
}

}  // namespace

// A record is a 32-bit field count, then for each field a 32-byte name, an 8-byte type, a 32-bit
// count and the values. That count is in elements: 3 of type U32 take 12 bytes. A field count of 0
// gives an empty record.
IoResult<Record> parse_record(ByteSource& stream) {
    Record record;
    VTRY(const std::uint32_t fields, read_u32(stream));
    for (std::uint32_t f = 0; f < fields; ++f) {
        std::array<std::uint8_t, 40> head{};
        VTRY_VOID(stream.read_exact(head));
        std::string name = record_text(std::span(head).first(32));
        const std::string type = record_text(std::span(head).subspan(32));
        VTRY(const std::uint32_t count, read_u32(stream));
        VTRY(RecordValue value, read_record_value(stream, type, count));
        // A repeated name keeps its later value.
        record.insert_or_assign(std::move(name), std::move(value));
    }
    return record;
}

IoResult<std::vector<TelemetrySample>> read_samples(const std::optional<std::string>& model, SeekableStream& file,
                                                    const CancelFlag& cancel, const ParseOptions& options) {
    // Box headers and records are small reads, mostly close together.
    util::BufferedReader stream(file, kReadBuffer);
    Reading reading;
    for (;;) {
        const auto box = vuze::next_box_header(stream);
        // Getting no further header ends the loop normally, so what was gathered still becomes a
        // sample.
        if (!box) break;
        const std::uint64_t size = box->size;
        const std::uint64_t header = box->length;
        const std::string_view type = box->type_text();
        // Taken before parse_record moves the stream, because the start of the box is worked out
        // from it.
        VTRY(const std::uint64_t payload, stream.position());
        // Cancelling also goes on to build the sample, from the boxes read so far.
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        if (type == "kfix" || type == "kvar") {
            VTRY(const Record record, parse_record(stream));
            if (type == "kfix")
                reading.kfix(record);
            else
                VTRY_VOID(reading.kvar(record));
        }
        // The next box starts `size` bytes after this one, whatever the records took. An end
        // beyond 64 bits is no box of any file.
        const std::uint64_t box_start = payload - header;
        if (size > UINT64_MAX - box_start) break;
        // The size counts the header: a box at 100 with an 8-byte header has its payload at 108,
        // and a size of 50 leads to 150.
        VTRY_VOID(stream.seek(SeekFrom::start(box_start + size)));
    }

    Json extra = Json::object();
    for (auto& [name, value] : reading.extra) extra[name] = std::move(value);
    const std::string axes = orientation(model, reading.lens_flag);

    tags_impl::GroupedTags tags;
    const auto add = [&](tags_impl::TagDescription tag) { tags_impl::add_tag(tags, std::move(tag), options); };
    add(util::parsed_tag(TagGroup::Default, TagKey::Metadata, "Extra metadata", std::move(extra)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(reading.accel)));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(reading.gyro)));
    add(util::parsed_tag(TagGroup::Exposure, TagKey::Data, "Exposure data", std::move(reading.exposure)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("rad/s")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", axes));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", axes));

    auto samples = util::one_sample(std::move(tags));
    // Without an IMU entry the duration stays as one_sample left it; entries from 2500 to 4000 ms
    // give 1500.
    if (reading.first_ms) samples[0].duration_ms = reading.last_ms - *reading.first_ms;
    return samples;
}

}  // namespace motilog::kandao::qoocam_ego
