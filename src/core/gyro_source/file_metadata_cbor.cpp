/*
 * Converts a TelemetryFileMetadata record to CBOR and back. Encoding walks the record once and
 * writes nested maps with text field names; each container's count goes out before its contents,
 * so the stated count and the items that follow must agree. Decoding pulls items from one
 * forward-only CborReader: read_record matches each key against a name table and calls back with
 * its position, and the switch there picks the value kind whose static read consumes the value.
 * Field names therefore appear both in the write functions and in the name tables, and must be
 * spelled alike in both. The r.fail_ calls do not return, so a read that comes back has a complete
 * value.
 */
#include "vantorix_core/gyro_source/file_metadata_cbor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace vantorix_core::gyro_source {

namespace {

using util::CborHead;
using util::CborMajor;
using util::CborReader;
using util::CborWriter;

// A name's position is the numeric value of its enumerator: direction_name indexes with the value
// and Direction::read casts the index back. Reordering this table without the enumeration would
// change the meaning of records already written.
constexpr std::array<std::string_view, 4> kDirectionNames = {"TopToBottom", "BottomToTop", "LeftToRight",
                                                             "RightToLeft"};

std::string_view direction_name(ReadoutDirection direction) {
    const auto index = static_cast<std::size_t>(direction);
    // The cast to an unsigned type turns a negative value into a huge one, so this single
    // comparison covers both ends of the range before the table is indexed.
    VCHECK(index < kDirectionNames.size(), "ReadoutDirection out of range: {}", index);
    return kDirectionNames[index];
}

// ---------------------------------------------------------------------------------------------
// Writing

void write_vector3(CborWriter& w, const std::array<double, 3>& v) {
    w.array(3);
    for (const double c : v) w.float_value(c);
}

// An absent value still takes its place as null. The enclosing map has already stated its count,
// so leaving the item out would put every later key out of step; read_optional turns the null back
// into an empty optional.
void write_optional_vector3(CborWriter& w, const std::optional<motilog::Vector3d>& v) {
    if (v) {
        write_vector3(w, *v);
    } else {
        w.null();
    }
}

// The order x, y, z, w is what Quat::read passes to from_xyzw. A change on one side alone would go
// unnoticed, since four floats in any order still pass the length and type checks.
void write_quat(CborWriter& w, const vbase::Quat& q) {
    w.array(4);
    w.float_value(q.x);
    w.float_value(q.y);
    w.float_value(q.z);
    w.float_value(q.w);
}

// Each entry is a signed integer key followed directly by its four-element array, the layout
// TimestampMap<Quat> reads back.
void write_quaternions(CborWriter& w, const OrientationMap& map) {
    w.map(map.size());
    for (const auto& [timestamp, q] : map) {
        w.signed_int(timestamp);
        write_quat(w, q);
    }
}

void write_optional_text(CborWriter& w, const std::optional<std::string>& text) {
    if (text) {
        w.text(*text);
    } else {
        w.null();
    }
}

void write_optional_float(CborWriter& w, const std::optional<double>& value) {
    if (value) {
        w.float_value(*value);
    } else {
        w.null();
    }
}

// Widening a float to double is exact, and the reader narrows it again with to_single, so a finite
// value such as 0.1f comes back as the same float.
void write_optional_single(CborWriter& w, const std::optional<float>& value) {
    if (value) {
        w.float_value(static_cast<double>(*value));
    } else {
        w.null();
    }
}

void write_u32_pair(CborWriter& w, const std::pair<std::uint32_t, std::uint32_t>& pair) {
    w.array(2);
    w.unsigned_int(pair.first);
    w.unsigned_int(pair.second);
}

void write_optional_u32_pair(CborWriter& w, const std::optional<std::pair<std::uint32_t, std::uint32_t>>& pair) {
    if (pair) {
        write_u32_pair(w, *pair);
    } else {
        w.null();
    }
}

// A present pair becomes one array of two floats, not two separate items, because F32Pair on the
// reading side expects a single array.
void write_optional_single_pair(CborWriter& w, const std::optional<std::pair<float, float>>& pair) {
    if (!pair) {
        w.null();
        return;
    }
    w.array(2);
    w.float_value(static_cast<double>(pair->first));
    w.float_value(static_cast<double>(pair->second));
}

void write_floats(CborWriter& w, const std::vector<double>& values) {
    w.array(values.size());
    for (const double v : values) w.float_value(v);
}

void write_singles(CborWriter& w, const std::vector<float>& values) {
    w.array(values.size());
    for (const float v : values) w.float_value(static_cast<double>(v));
}

void write_imu_sample(CborWriter& w, const motilog::IMUData& sample) {
    // The count covers name and value pairs, not single items: four names and four values follow.
    // A fifth field without a higher count would leave its name to be read as part of whatever
    // encloses this map.
    w.map(4);
    w.text("timestamp_ms");
    w.float_value(sample.timestamp_ms);
    w.text("gyro");
    write_optional_vector3(w, sample.gyro);
    w.text("accl");
    write_optional_vector3(w, sample.accl);
    w.text("magn");
    write_optional_vector3(w, sample.magn);
}

void write_camera_identifier(CborWriter& w, const CameraIdentifier& id) {
    // Eleven pairs, with the spellings of Identifier::kNames. The reader looks names up by text,
    // so the order here is free, but a misspelt name would be skipped as unknown and its field
    // would keep its default.
    w.map(11);
    w.text("brand");
    w.text(id.brand);
    w.text("model");
    w.text(id.model);
    w.text("lens_model");
    w.text(id.lens_model);
    w.text("lens_info");
    w.text(id.lens_info);
    w.text("focal_length");
    write_optional_float(w, id.focal_length);
    w.text("camera_setting");
    w.text(id.camera_setting);
    w.text("fps");
    w.unsigned_int(id.fps);
    w.text("video_width");
    w.unsigned_int(id.video_width);
    w.text("video_height");
    w.unsigned_int(id.video_height);
    w.text("additional");
    w.text(id.additional);
    w.text("identifier");
    w.text(id.identifier);
}

// The two kinds of pair are not interchangeable: pixel_pitch and sensor_size_px go out as
// integers, the capture area pairs as floats. The reader refuses an integer where it wants a
// float, and the reverse.
void write_lens_params(CborWriter& w, const LensParams& lens) {
    w.map(8);
    w.text("focal_length");
    write_optional_single(w, lens.focal_length);
    w.text("pixel_pitch");
    write_optional_u32_pair(w, lens.pixel_pitch);
    w.text("sensor_size_px");
    write_optional_u32_pair(w, lens.sensor_size_px);
    w.text("capture_area_origin");
    write_optional_single_pair(w, lens.capture_area_origin);
    w.text("capture_area_size");
    write_optional_single_pair(w, lens.capture_area_size);
    w.text("pixel_focal_length");
    write_optional_single(w, lens.pixel_focal_length);
    w.text("distortion_coefficients");
    write_floats(w, lens.distortion_coefficients);
    w.text("focus_distance");
    write_optional_single(w, lens.focus_distance);
}

// A point at position 0.5 with value 1, 2, 3 becomes [0.5, [1.0, 2.0, 3.0]], so each point is a
// pair whose second element is itself an array. SplinePoint::read relies on that nesting.
void write_spline(CborWriter& w, const StabSpline& spline) {
    w.map(1);
    w.text("points");
    w.array(spline.points.size());
    for (const auto& point : spline.points) {
        w.array(2);
        w.float_value(point.position);
        write_vector3(w, point.value);
    }
}

void write_camera_stab(CborWriter& w, const CameraStabData& entry) {
    w.map(6);
    w.text("offset");
    w.float_value(entry.offset);
    w.text("sensor_size");
    write_u32_pair(w, entry.sensor_size);
    w.text("crop_area");
    // The loop writes as many floats as crop_area holds, so that size must stay equal to the four
    // stated here and to the four CropArea demands.
    w.array(4);
    for (const float v : entry.crop_area) w.float_value(static_cast<double>(v));
    w.text("pixel_pitch");
    write_u32_pair(w, entry.pixel_pitch);
    w.text("ibis_spline");
    write_spline(w, entry.ibis_spline);
    w.text("ois_spline");
    write_spline(w, entry.ois_spline);
}

// ---------------------------------------------------------------------------------------------
// Reading. Each value kind is a type with `read` (from the stream) and `from_byte` (an element
// of a byte string that stands in for an array: numbers take the byte's value, anything else
// fails on it).

[[noreturn]] void fail_byte(const CborReader& r, std::uint8_t byte, std::string_view expected) {
    // A byte 7 where text is wanted gives "invalid type: integer `7`, expected string". Since this
    // does not return, the from_byte functions that call it need no return statement of their own.
    r.fail_mismatch(fmt::format("invalid type: integer `{}`, expected {}", byte, expected));
}

// Rounds to single precision as IEEE 754 does: beyond the largest float by half an ulp or
// more, the result is infinite.
float to_single(double value) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    // Floats just below the largest one are 2^104 apart, so half a step is 2^103. The sum fits a
    // double exactly, which keeps the comparison below precise.
    constexpr double kOverflow = kMax + 0x1p103;  // half an ulp above the largest float
    // Converting a finite double beyond the float range with a plain cast is undefined in C++, so
    // those values are settled by hand: 1e39 becomes infinity, and a value less than half a step
    // above the maximum becomes the maximum. Infinities and NaN fail isfinite and take the cast at
    // the end.
    if (std::isfinite(value) && std::fabs(value) > kMax) {
        const float magnitude =
            std::fabs(value) >= kOverflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
        // The magnitude was chosen from the absolute value, so the sign has to be put back: -1e39
        // gives negative infinity.
        return std::signbit(value) ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

util::CborInteger read_integer(CborReader& r) {
    // The tag is kept here, where the other kinds drop it, because it can change what the item is:
    // in CBOR, tag 2 or 3 in front of a byte string marks a big integer.
    const auto tag = r.skip_tags();
    const CborHead head = r.next();
    const auto value = r.integer(head, tag);
    if (!value) r.fail_type(head, "integer");
    return *value;
}

// Only float items pass in read, so the integer 1 is refused where 1.0 is accepted. The leniency
// is limited to byte strings, where from_byte turns byte 5 into 5.0.
struct F64 {
    using Value = double;
    static double read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        if (!head.is_float()) r.fail_type(head, "float");
        return head.float_bits;
    }
    static double from_byte(const CborReader&, std::uint8_t byte) { return byte; }
};

// Reading goes through F64, so an item of double width is rounded to float instead of being
// refused, and one far out of range becomes infinite without an error.
struct F32 {
    using Value = float;
    static float read(CborReader& r) { return to_single(F64::read(r)); }
    static float from_byte(const CborReader&, std::uint8_t byte) { return byte; }
};

struct I64 {
    using Value = std::int64_t;
    static std::int64_t read(CborReader& r) {
        // CBOR integers reach further than int64 in both directions. 9223372036854775808, which is
        // 2^63, is a valid unsigned item but has no int64 value, so the result has to be tested
        // before use.
        const auto value = read_integer(r).to_i64();
        if (!value) r.fail_mismatch("integer too large");
        return *value;
    }
    static std::int64_t from_byte(const CborReader&, std::uint8_t byte) { return byte; }
};

std::uint64_t read_unsigned(CborReader& r, const util::CborInteger& value) {
    // The sign is tested first so that -1 is reported as negative and not as too large.
    if (value.negative) r.fail_mismatch("unexpected negative integer");
    const auto u = value.to_u64();
    if (!u) r.fail_mismatch("integer too large");
    return *u;
}

struct U64 {
    using Value = std::uint64_t;
    static std::uint64_t read(CborReader& r) { return read_unsigned(r, read_integer(r)); }
    static std::uint64_t from_byte(const CborReader&, std::uint8_t byte) { return byte; }
};

struct U32 {
    using Value = std::uint32_t;
    static std::uint32_t read(CborReader& r) {
        const std::uint64_t value = read_unsigned(r, read_integer(r));
        // The check has to precede the narrowing cast, which would wrap silently: 4294967296 would
        // turn into 0.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            r.fail_mismatch(fmt::format("invalid value: integer `{}`, expected u32", value));
        }
        return static_cast<std::uint32_t>(value);
    }
    static std::uint32_t from_byte(const CborReader&, std::uint8_t byte) { return byte; }
};

struct Text {
    using Value = std::string;
    static std::string read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        if (head.major != CborMajor::Text) r.fail_type(head, "string");
        return r.text(head);
    }
    static std::string from_byte(const CborReader& r, std::uint8_t byte) { fail_byte(r, byte, "string"); }
};

// There is no from_byte, so this kind serves as a field value but cannot be the element of a List,
// Fixed or Pair.
struct Bool {
    using Value = bool;
    static bool read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        if (!head.is_bool()) r.fail_mismatch("expected bool", head.offset);
        // CBOR encodes false as simple value 20 and true as 21. The is_bool check above has ruled
        // out everything else, so one comparison is enough.
        return head.info == 21;
    }
};

struct Direction {
    using Value = ReadoutDirection;
    static ReadoutDirection read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        // A one-entry map naming the variant is another way to spell an enumeration; it is
        // refused here rather than read out of step.
        if (head.major != CborMajor::Text) r.fail_type(head, "enum");
        const auto name = r.short_string(head);
        if (!name) r.fail_type(head, "str or bytes");
        for (std::size_t i = 0; i < kDirectionNames.size(); ++i) {
            // The match is exact, including case. "LeftToRight" is found at index 2 and becomes
            // the enumerator with value 2, the inverse of direction_name.
            if (*name == kDirectionNames[i]) return static_cast<ReadoutDirection>(i);
        }
        r.fail_mismatch(fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`, `{}`", *name,
                                    kDirectionNames[0], kDirectionNames[1], kDirectionNames[2], kDirectionNames[3]));
    }
};

// The whole item, with whatever is nested in it, is left to the reader's own JSON conversion; tags
// are not skipped beforehand as they are in the other kinds.
struct JsonValue {
    using Value = vbase::Json;
    static vbase::Json read(CborReader& r) { return r.json(); }
};

// null or undefined with no tag in front means absent.
template <typename Kind>
std::optional<typename Kind::Value> read_optional(CborReader& r) {
    // Peeking leaves the item in the stream, so a value that is present can still be read from its
    // first head by Kind::read. A null behind a tag is not seen as null here and goes to
    // Kind::read, where F64, for one, rejects it.
    const CborHead head = r.peek();
    if (head.is_null() || head.is_undefined()) {
        // The null has to be consumed, or the enclosing record would take it for its next key.
        r.next();
        return std::nullopt;
    }
    return Kind::read(r);
}

// Accepts an array of definite or indefinite length, or a byte string with one element per byte.
// An empty array or byte string gives an empty vector whatever the element kind.
template <typename Elem>
struct List {
    using Value = std::vector<typename Elem::Value>;
    static Value read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        Value out;
        if (head.major == CborMajor::Array) {
            auto container = r.open(head);
            r.reserve(out, head);
            while (r.has_next(container)) {
                // Room is requested before the vector grows, once per element, because an
                // indefinite array states no count that could be accounted for up front.
                r.make_room(out);
                out.push_back(Elem::read(r));
            }
            return out;
        }
        if (head.major == CborMajor::Bytes) {
            const std::vector<std::uint8_t> data = r.bytes(head);
            r.make_room(out, data.size());
            // Bytes 01 02 become {1.0, 2.0} for List<F64>, while List<ImuSample> fails on the
            // first byte, as a record cannot be built from a number.
            for (const std::uint8_t byte : data) out.push_back(Elem::from_byte(r, byte));
            // The temporary copy of the bytes does not outlive this call, so its size is given
            // back once the elements have been built.
            r.release(data.size());
            return out;
        }
        r.fail_type(head, "array");
    }
    static Value from_byte(const CborReader& r, std::uint8_t byte) { fail_byte(r, byte, "array"); }
};

// A fixed number of elements. `kStatedSize` arrays (quaternions and gravity vectors) report
// their own size when given too many elements; the others report the count found.
template <typename Elem, std::size_t N, const std::string_view& kExpect, bool kStatedSize>
struct Fixed {
    using Value = std::array<typename Elem::Value, N>;

    [[noreturn]] static void fail_length(const CborReader& r, std::uint64_t found) {
        // A quaternion array stating 6 elements is reported as length 4, a Vector3 array stating 5
        // as length 5. Counts that are too small are reported unchanged by both.
        if (kStatedSize && found > N) found = N;
        r.fail_mismatch(fmt::format("invalid length {}, expected {}", found, kExpect));
    }

    static Value read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        Value out{};
        if (head.major == CborMajor::Array) {
            // A definite array of the wrong size is refused before any element is read. An
            // indefinite one has no count to compare, so the has_next checks below find its length
            // while reading.
            if (!head.indefinite() && head.argument != N) fail_length(r, head.argument);
            auto container = r.open(head);
            for (std::size_t i = 0; i < N; ++i) {
                if (!r.has_next(container)) fail_length(r, i);
                out[i] = Elem::read(r);
            }
            // Without this check a longer indefinite array would pass with its extra elements
            // unread. Reading stops at the first surplus one, so N + 1 means "more than N": five
            // elements where three are wanted are reported as 4.
            if (r.has_next(container)) fail_length(r, N + 1);
            return out;
        }
        if (head.major == CborMajor::Bytes) {
            const auto data = r.bytes(head);
            if (data.size() != N) fail_length(r, data.size());
            for (std::size_t i = 0; i < N; ++i) out[i] = Elem::from_byte(r, data[i]);
            return out;
        }
        r.fail_type(head, "array");
    }
    static Value from_byte(const CborReader& r, std::uint8_t byte) { fail_byte(r, byte, kExpect); }
};

// These texts are passed to Fixed as reference template arguments, which need objects with static
// storage duration; a local variable or a plain literal would not compile there.
constexpr std::string_view kTuple2 = "a tuple of size 2";
constexpr std::string_view kTuple4 = "a tuple of size 4";
constexpr std::string_view kMatrix = "a matrix array";
constexpr std::string_view kLength3 = "an array of length 3";

// A pair of two kinds, "a tuple of size 2".
template <typename A, typename B>
struct Pair {
    using Value = std::pair<typename A::Value, typename B::Value>;

    [[noreturn]] static void fail_length(const CborReader& r, std::uint64_t found) {
        r.fail_mismatch(fmt::format("invalid length {}, expected {}", found, kTuple2));
    }

    static Value read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        if (head.major == CborMajor::Array) {
            if (!head.indefinite() && head.argument != 2) fail_length(r, head.argument);
            auto container = r.open(head);
            if (!r.has_next(container)) fail_length(r, 0);
            auto first = A::read(r);
            if (!r.has_next(container)) fail_length(r, 1);
            auto second = B::read(r);
            // The 3 stands for any surplus in an indefinite array, as reading stops at the third
            // element. A definite array was already refused above with its stated count.
            if (r.has_next(container)) fail_length(r, 3);
            return Value{std::move(first), std::move(second)};
        }
        if (head.major == CborMajor::Bytes) {
            const auto data = r.bytes(head);
            if (data.size() != 2) {
                // An element that is no number fails on the byte itself, as in a list.
                if (!data.empty()) (void)A::from_byte(r, data[0]);
                fail_length(r, data.size());
            }
            // For U32Pair the bytes 10 20 in hexadecimal give {16, 32}. For the spline point pair
            // the first byte is accepted as a position and the second fails, because a vector
            // cannot come from one byte.
            return Value{A::from_byte(r, data[0]), B::from_byte(r, data[1])};
        }
        r.fail_type(head, "array");
    }
    static Value from_byte(const CborReader& r, std::uint8_t byte) { fail_byte(r, byte, kTuple2); }
};

// Keys have to be integers that fit int64 and may arrive in any order, since std::map sorts them.
// There is no from_byte, so a byte string is refused in place of a map.
template <typename Elem>
struct TimestampMap {
    using Value = std::map<std::int64_t, typename Elem::Value>;
    static Value read(CborReader& r) {
        r.skip_tags();
        const CborHead head = r.next();
        if (head.major != CborMajor::Map) r.fail_type(head, "map");
        Value out;
        auto container = r.open(head);
        while (r.has_next(container)) {
            const std::int64_t key = I64::read(r);
            auto value = Elem::read(r);
            // A tree node holds the pair and three links and a colour.
            r.charge(sizeof(typename Value::value_type) + 4 * sizeof(void*));
            // A repeated timestamp is not an error: the later value replaces the earlier one, so
            // {5: a, 5: b} yields b. This differs from read_record, which rejects a repeated
            // field.
            out.insert_or_assign(key, std::move(value));
        }
        return out;
    }
};

// Reads one record map: tags skipped, definite or indefinite, keys as text or byte strings of
// at most the key limit, each field at most once, unknown keys skipped with their values.
// `on_field(i)` reads the value of field i.
template <std::size_t N, typename OnField>
std::array<bool, N> read_record(CborReader& r, const std::array<std::string_view, N>& names, OnField&& on_field) {
    // The callback must consume exactly one item for the field it is given. Reading less or more
    // would make the loop take part of a value for the next key.
    r.skip_tags();
    const CborHead head = r.next();
    if (head.major != CborMajor::Map) r.fail_type(head, "map");
    std::array<bool, N> seen{};
    auto container = r.open(head);
    while (r.has_next(container)) {
        r.skip_tags();
        const CborHead key_head = r.next();
        if (key_head.major != CborMajor::Text && key_head.major != CborMajor::Bytes) {
            r.fail_type(key_head, "str or bytes");
        }
        const auto key = r.short_string(key_head);
        if (!key) r.fail_type(key_head, "str or bytes");
        const auto found = std::find(names.begin(), names.end(), *key);
        if (found == names.end()) {
            // The value is skipped along with anything nested in it, so records with additional
            // fields still decode. Unknown keys are not tracked, which means a repeated one passes
            // without an error.
            r.skip(r.next());
            continue;
        }
        const auto index = static_cast<std::size_t>(found - names.begin());
        // The test comes before on_field, so a second occurrence fails without its value being
        // read and cannot overwrite the first.
        if (seen[index]) r.fail_mismatch(fmt::format("duplicate field `{}`", names[index]));
        seen[index] = true;
        on_field(index);
    }
    // Which fields are required is left to the caller: ImuSample and Spline inspect this result,
    // while the other records ignore it and keep defaults for absent fields.
    return seen;
}

using Vector3 = Fixed<F64, 3, kLength3, false>;
using Quaternion = Fixed<F64, 4, kMatrix, true>;
using Gravity = Fixed<F64, 3, kMatrix, true>;

// The components are read as a plain array of four first, so a wrong length is reported as for any
// matrix array and no Quat is built from partial data.
struct Quat {
    using Value = vbase::Quat;
    static vbase::Quat read(CborReader& r) {
        const auto c = Quaternion::read(r);
        return vbase::Quat::from_xyzw(c[0], c[1], c[2], c[3]);
    }
};

struct ImuSample {
    using Value = motilog::IMUData;
    // Positions here are the case numbers in the switch below. Inserting a name in the middle
    // shifts every later case.
    static constexpr std::array<std::string_view, 4> kNames = {"timestamp_ms", "gyro", "accl", "magn"};
    static Value read(CborReader& r) {
        Value out;
        const auto seen = read_record(r, kNames, [&](std::size_t field) {
            switch (field) {
                case 0: out.timestamp_ms = F64::read(r); break;
                case 1: out.gyro = read_optional<Vector3>(r); break;
                case 2: out.accl = read_optional<Vector3>(r); break;
                case 3: out.magn = read_optional<Vector3>(r); break;
            }
        });
        // This can only be decided after the whole map has been read, because fields may come in
        // any order. The three sensor vectors may be missing or null; the timestamp may be
        // neither.
        if (!seen[0]) r.fail_mismatch("missing field `timestamp_ms`");
        return out;
    }
    static Value from_byte(const CborReader& r, std::uint8_t byte) { fail_byte(r, byte, "struct IMUData"); }
};

// No field is required, so an empty map gives a default CameraIdentifier. Null is accepted for
// focal_length alone; the text and integer fields reject it.
struct Identifier {
    using Value = CameraIdentifier;
    static constexpr std::array<std::string_view, 11> kNames = {
        "brand", "model", "lens_model", "lens_info", "focal_length", "camera_setting",
        "fps",   "video_width", "video_height", "additional", "identifier"};
    static Value read(CborReader& r) {
        Value out;
        read_record(r, kNames, [&](std::size_t field) {
            switch (field) {
                case 0: out.brand = Text::read(r); break;
                case 1: out.model = Text::read(r); break;
                case 2: out.lens_model = Text::read(r); break;
                case 3: out.lens_info = Text::read(r); break;
                case 4: out.focal_length = read_optional<F64>(r); break;
                case 5: out.camera_setting = Text::read(r); break;
                case 6: out.fps = U64::read(r); break;
                case 7: out.video_width = U64::read(r); break;
                case 8: out.video_height = U64::read(r); break;
                case 9: out.additional = Text::read(r); break;
                case 10: out.identifier = Text::read(r); break;
            }
        });
        return out;
    }
};

using U32Pair = Pair<U32, U32>;
using F32Pair = Pair<F32, F32>;

// Each field may be left out, and each may also be null except distortion_coefficients, which has
// to be an array or a byte string when its key is present.
struct Lens {
    using Value = LensParams;
    static constexpr std::array<std::string_view, 8> kNames = {
        "focal_length",      "pixel_pitch",        "sensor_size_px",          "capture_area_origin",
        "capture_area_size", "pixel_focal_length", "distortion_coefficients", "focus_distance"};
    static Value read(CborReader& r) {
        Value out;
        read_record(r, kNames, [&](std::size_t field) {
            switch (field) {
                case 0: out.focal_length = read_optional<F32>(r); break;
                case 1: out.pixel_pitch = read_optional<U32Pair>(r); break;
                case 2: out.sensor_size_px = read_optional<U32Pair>(r); break;
                case 3: out.capture_area_origin = read_optional<F32Pair>(r); break;
                case 4: out.capture_area_size = read_optional<F32Pair>(r); break;
                case 5: out.pixel_focal_length = read_optional<F32>(r); break;
                case 6: out.distortion_coefficients = List<F64>::read(r); break;
                case 7: out.focus_distance = read_optional<F32>(r); break;
            }
        });
        return out;
    }
};

// A point has no field names: it is a two-element array of a position and a three-element vector,
// as write_spline produces it.
struct SplinePoint {
    using Value = StabSpline::Point;
    static Value read(CborReader& r) {
        auto [position, value] = Pair<F64, Gravity>::read(r);
        return Value{position, value};
    }
    static Value from_byte(const CborReader& r, std::uint8_t byte) { fail_byte(r, byte, kTuple2); }
};

struct Spline {
    using Value = StabSpline;
    static constexpr std::array<std::string_view, 1> kNames = {"points"};
    static Value read(CborReader& r) {
        Value out;
        // The index is ignored because the table holds a single name, so any call must be for
        // points.
        const auto seen = read_record(r, kNames, [&](std::size_t) { out.points = List<SplinePoint>::read(r); });
        if (!seen[0]) r.fail_mismatch("missing field `points`");
        return out;
    }
};

using CropArea = Fixed<F32, 4, kTuple4, false>;

// Missing fields keep their defaults, but null is refused for all of them. A spline that is
// present must itself contain points, so an empty map is not a valid ibis_spline.
struct CameraStab {
    using Value = CameraStabData;
    static constexpr std::array<std::string_view, 6> kNames = {"offset",      "sensor_size", "crop_area",
                                                               "pixel_pitch", "ibis_spline", "ois_spline"};
    static Value read(CborReader& r) {
        Value out;
        read_record(r, kNames, [&](std::size_t field) {
            switch (field) {
                case 0: out.offset = F64::read(r); break;
                case 1: out.sensor_size = U32Pair::read(r); break;
                case 2: out.crop_area = CropArea::read(r); break;
                case 3: out.pixel_pitch = U32Pair::read(r); break;
                case 4: out.ibis_spline = Spline::read(r); break;
                case 5: out.ois_spline = Spline::read(r); break;
            }
        });
        return out;
    }
    static Value from_byte(const CborReader& r, std::uint8_t byte) { fail_byte(r, byte, "struct CameraStabData"); }
};

using MeshCorrection = Pair<List<F64>, List<F32>>;

// The order fixes the case numbers in read_record_map, and the size is the pair count
// encode_file_metadata_cbor states. A new field needs a name here, a case there and a written pair
// in the encoder; with the name alone, the map would announce 20 pairs and deliver 19.
constexpr std::array<std::string_view, 19> kRecordNames = {
    "imu_orientation",        "raw_imu",          "quaternions",       "gravity_vectors",
    "image_orientations",     "detected_source",  "frame_readout_time", "frame_readout_direction",
    "frame_rate",             "camera_identifier", "lens_profile",     "lens_positions",
    "lens_params",            "digital_zoom",     "has_accurate_timestamps", "additional_data",
    "per_frame_time_offsets", "camera_stab_data", "mesh_correction"};

// No field is mandatory at this level, so an empty map decodes to a default record. Fields read
// without read_optional may be absent but not null, apart from additional_data, whose item goes
// straight to r.json.
TelemetryFileMetadata read_record_map(CborReader& r) {
    TelemetryFileMetadata out;
    read_record(r, kRecordNames, [&](std::size_t field) {
        switch (field) {
            case 0: out.imu_orientation = read_optional<Text>(r); break;
            case 1: out.raw_imu = List<ImuSample>::read(r); break;
            case 2: out.quaternions = TimestampMap<Quat>::read(r); break;
            // Null and an empty map stay distinct: null gives an empty optional, while a map
            // without entries gives an optional holding an empty map.
            case 3: out.gravity_vectors = read_optional<TimestampMap<Gravity>>(r); break;
            case 4: out.image_orientations = read_optional<TimestampMap<Quat>>(r); break;
            case 5: out.detected_source = read_optional<Text>(r); break;
            case 6: out.frame_readout_time = read_optional<F64>(r); break;
            case 7: out.frame_readout_direction = Direction::read(r); break;
            case 8: out.frame_rate = read_optional<F64>(r); break;
            case 9: out.camera_identifier = read_optional<Identifier>(r); break;
            // An untagged null is taken as an absent profile before JsonValue is reached, whereas
            // the same null under additional_data is handed to r.json.
            case 10: out.lens_profile = read_optional<JsonValue>(r); break;
            case 11: out.lens_positions = TimestampMap<F64>::read(r); break;
            case 12: out.lens_params = TimestampMap<Lens>::read(r); break;
            case 13: out.digital_zoom = read_optional<F64>(r); break;
            case 14: out.has_accurate_timestamps = Bool::read(r); break;
            case 15: out.additional_data = JsonValue::read(r); break;
            case 16: out.per_frame_time_offsets = List<F64>::read(r); break;
            case 17: out.camera_stab_data = List<CameraStab>::read(r); break;
            case 18: out.mesh_correction = List<MeshCorrection>::read(r); break;
        }
    });
    return out;
}

}  // namespace

void encode_file_metadata_cbor(const TelemetryFileMetadata& record, std::vector<std::uint8_t>& out) {
    CborWriter w(out);
    // The count is fixed, so every field below has to be written on every call, with null standing
    // in for an absent optional.
    w.map(kRecordNames.size());

    w.text("imu_orientation");
    write_optional_text(w, record.imu_orientation);

    w.text("raw_imu");
    w.array(record.raw_imu.size());
    for (const auto& sample : record.raw_imu) write_imu_sample(w, sample);

    w.text("quaternions");
    write_quaternions(w, record.quaternions);

    w.text("gravity_vectors");
    // The test is on the optional, not on the number of entries, so a present but empty map is
    // written as an empty map and survives a round trip.
    if (record.gravity_vectors) {
        w.map(record.gravity_vectors->size());
        for (const auto& [timestamp, v] : *record.gravity_vectors) {
            w.signed_int(timestamp);
            write_vector3(w, v);
        }
    } else {
        w.null();
    }

    w.text("image_orientations");
    if (record.image_orientations) {
        write_quaternions(w, *record.image_orientations);
    } else {
        w.null();
    }

    w.text("detected_source");
    write_optional_text(w, record.detected_source);
    w.text("frame_readout_time");
    write_optional_float(w, record.frame_readout_time);
    w.text("frame_readout_direction");
    // The name is written and not the number, because Direction::read accepts only text.
    w.text(direction_name(record.frame_readout_direction));
    w.text("frame_rate");
    write_optional_float(w, record.frame_rate);

    w.text("camera_identifier");
    if (record.camera_identifier) {
        write_camera_identifier(w, *record.camera_identifier);
    } else {
        w.null();
    }

    w.text("lens_profile");
    if (record.lens_profile) {
        w.json(*record.lens_profile);
    } else {
        w.null();
    }

    w.text("lens_positions");
    // An empty map is written as a map with no entries and never as null, which the reader would
    // refuse for this field.
    w.map(record.lens_positions.size());
    for (const auto& [timestamp, position] : record.lens_positions) {
        w.signed_int(timestamp);
        w.float_value(position);
    }

    w.text("lens_params");
    w.map(record.lens_params.size());
    for (const auto& [timestamp, lens] : record.lens_params) {
        w.signed_int(timestamp);
        write_lens_params(w, lens);
    }

    w.text("digital_zoom");
    write_optional_float(w, record.digital_zoom);
    w.text("has_accurate_timestamps");
    w.boolean(record.has_accurate_timestamps);
    w.text("additional_data");
    w.json(record.additional_data);
    w.text("per_frame_time_offsets");
    write_floats(w, record.per_frame_time_offsets);

    w.text("camera_stab_data");
    w.array(record.camera_stab_data.size());
    for (const auto& entry : record.camera_stab_data) write_camera_stab(w, entry);

    w.text("mesh_correction");
    w.array(record.mesh_correction.size());
    // Each entry is an array holding two arrays, doubles first and single-precision values second,
    // matching the order of the two lists in MeshCorrection.
    for (const auto& [params, mesh] : record.mesh_correction) {
        w.array(2);
        write_floats(w, params);
        write_singles(w, mesh);
    }
}

// The reading functions carry no error results of their own: a failed read leaves them through the
// reader's fail calls, and the caller receives either a whole record or a CborError.
vbase::Result<TelemetryFileMetadata, util::CborError> decode_file_metadata_cbor(std::span<const std::uint8_t> bytes,
                                                                                std::size_t memory_budget) {
    // The key limit also bounds the readout direction name, which is read with short_string. The
    // record's own layout is shallow: a spline vector sits seven containers deep, counting the
    // record map, stab list, stab entry, spline, point list, point and vector. Deeper nesting can
    // come only from the JSON fields or from skipped values.
    const util::CborLimits limits{.max_text_key = 4096, .max_depth = 256, .memory_budget = memory_budget};
    return util::cbor_decode(bytes, limits, [](CborReader& r) { return read_record_map(r); });
}

}  // namespace vantorix_core::gyro_source
