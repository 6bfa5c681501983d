/*
 * Supplies what the metadata tests share: records to encode and a strict way to compare them after
 * decoding. One record is fixed and rich in edge cases, the others are drawn from a caller's
 * generator, so a given seed repeats its values. Comparison goes field by field through a set of
 * overloads that recurse into containers and end in bitwise float checks or in a JSON comparison
 * with rules of its own. That JSON comparison is not symmetric, so the decoded value must be
 * passed first and the original second throughout.
 */
#include "file_metadata_support.hpp"

#include <limits>

namespace file_metadata_test {

using vantorix_core::CameraIdentifier;
using vantorix_core::CameraStabData;
using vantorix_core::LensParams;
using vantorix_core::ReadoutDirection;
using vantorix_core::StabSpline;
using vbase::Json;
using vbase::Quat;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Stricter than == in one way and looser in another: 0.0 and -0.0 differ because their sign bits
// do, while two NaNs count as equal whatever their payload bits. Plain == would hide a lost minus
// sign and reject each NaN that survived.
bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
// A separate float version keeps the comparison at 32 bits, the width in which the member is
// stored.
bool same_bits(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Structural comparison; each overload returns whether equal.
bool same(double a, double b) { return same_bits(a, b); }
bool same(float a, float b) { return same_bits(a, b); }
bool same(std::uint32_t a, std::uint32_t b) { return a == b; }
bool same(const std::string& a, const std::string& b) { return a == b; }
// Declared before the templates are defined because these call same() on their elements. For types
// from std and other namespaces, argument-dependent lookup does not search this namespace, so an
// overload declared later would not be found for nested cases such as a vector of pairs of
// vectors.
bool same(const motilog::IMUData& a, const motilog::IMUData& b);
bool same(const CameraIdentifier& a, const CameraIdentifier& b);
bool same(const LensParams& a, const LensParams& b);
bool same(const StabSpline::Point& a, const StabSpline::Point& b);
bool same(const CameraStabData& a, const CameraStabData& b);
bool same(const Json& a, const Json& b);
template <typename T, std::size_t N>
bool same(const std::array<T, N>& a, const std::array<T, N>& b);
template <typename A, typename B>
bool same(const std::pair<A, B>& a, const std::pair<A, B>& b);
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <typename T>
bool same(const std::map<std::int64_t, T>& a, const std::map<std::int64_t, T>& b);
// Unwraps the list and compares the samples inside it. The vector template has to be declared
// above this line for the call to resolve.
bool same(const vantorix_core::ImuSampleList& a, const vantorix_core::ImuSampleList& b) { return same(a.get(), b.get()); }

// Compares components, not rotations: q and -q describe the same rotation but count as different
// here.
bool same(const Quat& a, const Quat& b) {
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && same(a.w, b.w);
}
template <typename T, std::size_t N>
bool same(const std::array<T, N>& a, const std::array<T, N>& b) {
    // The length is part of the type, so unlike the vector version this needs no size check.
    for (std::size_t i = 0; i < N; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
template <typename A, typename B>
bool same(const std::pair<A, B>& a, const std::pair<A, B>& b) {
    return same(a.first, b.first) && same(a.second, b.second);
}
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    // Absent and present-but-empty are different values, so an empty map that comes back as
    // nullopt is reported as a mismatch.
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    // The size check comes first because the loop indexes b with positions taken from a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
template <typename T>
bool same(const std::map<std::int64_t, T>& a, const std::map<std::int64_t, T>& b) {
    if (a.size() != b.size()) return false;
    // Both maps iterate in ascending key order, so equal maps line up pair by pair. The size check
    // above keeps j from running past the end of b.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !same(i->second, j->second)) return false;
    return true;
}
bool same(const motilog::IMUData& a, const motilog::IMUData& b) {
    return same(a.timestamp_ms, b.timestamp_ms) && same(a.gyro, b.gyro) && same(a.accl, b.accl) &&
           same(a.magn, b.magn);
}
bool same(const CameraIdentifier& a, const CameraIdentifier& b) {
    // Strings and integers have one form per value and can use ==. focal_length goes through
    // same() because it may hold a NaN or a negative zero.
    return a.brand == b.brand && a.model == b.model && a.lens_model == b.lens_model && a.lens_info == b.lens_info &&
           same(a.focal_length, b.focal_length) && a.camera_setting == b.camera_setting && a.fps == b.fps &&
           a.video_width == b.video_width && a.video_height == b.video_height && a.additional == b.additional &&
           a.identifier == b.identifier;
}
bool same(const LensParams& a, const LensParams& b) {
    return same(a.focal_length, b.focal_length) && same(a.pixel_pitch, b.pixel_pitch) &&
           same(a.sensor_size_px, b.sensor_size_px) && same(a.capture_area_origin, b.capture_area_origin) &&
           same(a.capture_area_size, b.capture_area_size) && same(a.pixel_focal_length, b.pixel_focal_length) &&
           same(a.distortion_coefficients, b.distortion_coefficients) && same(a.focus_distance, b.focus_distance);
}
bool same(const StabSpline::Point& a, const StabSpline::Point& b) {
    return same(a.position, b.position) && same(a.value, b.value);
}
bool same(const CameraStabData& a, const CameraStabData& b) {
    // The splines are compared through their point lists, as there is no overload for StabSpline
    // itself.
    return same(a.offset, b.offset) && same(a.sensor_size, b.sensor_size) && same(a.crop_area, b.crop_area) &&
           same(a.pixel_pitch, b.pixel_pitch) && same(a.ibis_spline.points, b.ibis_spline.points) &&
           same(a.ois_spline.points, b.ois_spline.points);
}
// Keeps the argument order, decoded value first, which same_json depends on.
bool same(const Json& a, const Json& b) { return same_json(a, b); }

// ---------------------------------------------------------------------------------------------
// Random values

double random_double(std::mt19937_64& rng) {
    // Chosen around the limits of CBOR's three float widths: 65504 is the largest finite half,
    // 65505 needs a single, 0.1 needs a double, and 0x1p-14 is the smallest normal half. Signed
    // zeros, infinities, NaN and the smallest subnormal double complete the list.
    static const double kSpecial[] = {0.0,    -0.0,   1.0,     -1.0,    0.1,    0.5,    100000.0,  65504.0,
                                      65505.0, 1e300, -1e-300, 5.960464477539063e-8, 0x1p-14, kNaN, kInf, -kInf,
                                      std::numeric_limits<double>::denorm_min(), 3.4028234663852886e38};
    // Each kind of value has a one in four chance. Random bits alone would almost never hit a
    // special value or a number that also fits a float.
    switch (rng() % 4) {
        case 0: return kSpecial[rng() % std::size(kSpecial)];
        case 1: return std::bit_cast<double>(rng());                         // any bits, NaNs included
        // Any float bit pattern widened to double, so nearly all of these values can be held by a
        // single-precision CBOR float without loss.
        case 2: return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
        default: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng);
    }
}

float random_float(std::mt19937_64& rng) {
    // One draw in three gives -0.0 or 24.5; the rest are arbitrary bit patterns, which include
    // NaNs, infinities and subnormals.
    if (rng() % 3 == 0) return static_cast<float>(rng() % 2 ? -0.0 : 24.5);
    return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
}

std::string random_text(std::mt19937_64& rng) {
    // Whole fragments are joined, so a multi-byte character is never cut and the result stays
    // valid UTF-8. The quote, backslash and newline are characters that JSON text must escape.
    // With up to five fragments, one of them blank, an empty string is common.
    static const char* kFragments[] = {"a", "Z", " ", "\"", "\\", "é", "ß", "日本", "😀", "\n", "0", ""};
    std::string out;
    const auto n = rng() % 6;
    for (std::uint64_t i = 0; i < n; ++i) out += kFragments[rng() % std::size(kFragments)];
    return out;
}

template <typename T, typename Make>
std::optional<T> maybe(std::mt19937_64& rng, Make&& make) {
    // Absent in one case out of three. make runs just for a present value, so the number of draws
    // taken from rng depends on the outcome.
    if (rng() % 3 == 0) return std::nullopt;
    return make();
}

std::array<double, 3> random_vec3(std::mt19937_64& rng) {
    // Elements in braces are evaluated left to right, so the first draw is the first component
    // with any compiler.
    return {random_double(rng), random_double(rng), random_double(rng)};
}

Quat random_quat(std::mt19937_64& rng) {
    return Quat::from_xyzw(random_double(rng), random_double(rng), random_double(rng), random_double(rng));
}

std::int64_t random_key(std::mt19937_64& rng) {
    switch (rng() % 4) {
        // Gives -24 to 23, the integers that CBOR packs into a single byte. The other cases add
        // arbitrary 64-bit keys, the two extremes of int64, and non-negative keys below 100000000.
        case 0: return static_cast<std::int64_t>(rng() % 48) - 24;
        case 1: return static_cast<std::int64_t>(rng());
        case 2: return rng() % 2 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        default: return static_cast<std::int64_t>(rng() % 100000000);
    }
}

Json random_json(std::mt19937_64& rng, int depth) {
    // At depth 0 the choice is limited to the seven scalar cases, which ends the recursion. Above
    // that, arrays and objects are possible and pass on depth - 1, so a depth of 3 allows at most
    // three containers inside one another.
    switch (rng() % (depth > 0 ? 9 : 7)) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        // The random shift spreads the values over all magnitudes; without it almost every number
        // would need the full eight bytes.
        case 2: return static_cast<std::uint64_t>(rng() >> (rng() % 64));
        // Covers 0 down to the int64 minimum without overflow: the shifted draw is at most 2^63 -
        // 1, its negation is representable, and taking off 1 more gives -2^63.
        case 3: return -static_cast<std::int64_t>(rng() >> 1) - static_cast<std::int64_t>(rng() % 2);
        case 4: return random_double(rng);
        case 5: return random_text(rng);
        case 6: return static_cast<std::int64_t>(rng() % 100);  // signed, not negative
        case 7: {
            Json array = Json::array();
            for (auto n = rng() % 4; n > 0; --n) array.push_back(random_json(rng, depth - 1));
            return array;
        }
        default: {
            Json object = Json::object();
            // The counter keeps the keys apart even if random_text repeats itself: n is 1 to 3, so
            // each key in an object ends in a different digit and no member overwrites another.
            for (auto n = rng() % 4; n > 0; --n) object[random_text(rng) + std::to_string(n)] = random_json(rng, depth - 1);
            return object;
        }
    }
}

template <typename T, typename Make>
std::vector<T> random_list(std::mt19937_64& rng, std::size_t max, Make&& make) {
    // The length is 0 to max inclusive, so empty lists turn up regularly. The elements are
    // default-constructed and then overwritten in order.
    std::vector<T> out(rng() % (max + 1));
    for (auto& element : out) element = make();
    return out;
}

template <typename T, typename Make>
std::map<std::int64_t, T> random_map(std::mt19937_64& rng, std::size_t max, Make&& make) {
    std::map<std::int64_t, T> out;
    // max is an upper bound, not a promise: if random_key returns the same key twice, the later
    // value replaces the earlier one.
    for (auto n = rng() % (max + 1); n > 0; --n) out[random_key(rng)] = make();
    return out;
}

StabSpline random_spline(std::mt19937_64& rng) {
    StabSpline spline;
    spline.points = random_list<StabSpline::Point>(rng, 3, [&] {
        return StabSpline::Point{random_double(rng), random_vec3(rng)};
    });
    return spline;
}

std::pair<std::uint32_t, std::uint32_t> random_u32_pair(std::mt19937_64& rng) {
    // The first number may use all 32 bits. The second is 0 to 29, on both sides of 23, the
    // largest integer that CBOR keeps in the initial byte.
    return {static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng() % 30)};
}

}  // namespace

bool same_json(const Json& actual, const Json& expected) {
    // NaN and infinities inside free-form JSON are expected back as null, although the written
    // CBOR still holds them as floats. This is why the arguments cannot be swapped: an expected
    // null does not match an actual NaN.
    if (expected.is_number_float() && !std::isfinite(expected.get<double>())) return actual.is_null();
    // A float must come back as a float, so 1.0 read as the integer 1 is a mismatch even though
    // the numbers are equal.
    if (expected.is_number_float()) return actual.is_number_float() && same_bits(actual.get<double>(), expected.get<double>());
    if (expected.is_number_integer()) {
        if (!actual.is_number_integer()) return false;
        // Signed and unsigned storage may differ as long as the number is the same, so 5 matches 5
        // in either form. The signs are compared first because 18446744073709551615 and -1 share
        // the same 64 bits and would look equal after a cast.
        const bool expected_negative = expected.is_number_unsigned() ? false : expected.get<std::int64_t>() < 0;
        const bool actual_negative = actual.is_number_unsigned() ? false : actual.get<std::int64_t>() < 0;
        if (expected_negative != actual_negative) return false;
        // With the signs known to agree, negative numbers are read as int64 and the others as
        // uint64, so neither read changes the value.
        return expected_negative ? actual.get<std::int64_t>() == expected.get<std::int64_t>()
                                 : actual.get<std::uint64_t>() == expected.get<std::uint64_t>();
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (!same_json(actual[i], expected[i])) return false;
        return true;
    }
    if (expected.is_object()) {
        if (!actual.is_object() || actual.size() != expected.size()) return false;
        // Members are walked in step, so the keys must also come in the same order. The size check
        // above keeps the second iterator within the object.
        auto a = actual.items().begin();
        for (const auto& [key, value] : expected.items()) {
            if (a.key() != key || !same_json(a.value(), value)) return false;
            ++a;
        }
        return true;
    }
    // Null, booleans and strings arrive here. The type check rejects values that compare equal
    // across types.
    return actual == expected && actual.type() == expected.type();
}

void expect_same_record(const TelemetryFileMetadata& actual, const TelemetryFileMetadata& expected) {
// Uses EXPECT, not ASSERT, so a single run reports each field that differs, by name. A field
// without a line here can be lost in a round trip without a test noticing, so a new record member
// needs one.
#define FIELD(name) EXPECT_TRUE(same(actual.name, expected.name)) << "field " #name
    FIELD(imu_orientation);
    FIELD(raw_imu);
    FIELD(quaternions);
    FIELD(gravity_vectors);
    FIELD(image_orientations);
    FIELD(detected_source);
    FIELD(frame_readout_time);
    // No same() overload takes the enum, so it is compared directly, as is the boolean further
    // down.
    EXPECT_EQ(actual.frame_readout_direction, expected.frame_readout_direction);
    FIELD(frame_rate);
    FIELD(camera_identifier);
    FIELD(lens_profile);
    FIELD(lens_positions);
    FIELD(lens_params);
    FIELD(digital_zoom);
    EXPECT_EQ(actual.has_accurate_timestamps, expected.has_accurate_timestamps);
    FIELD(additional_data);
    FIELD(per_frame_time_offsets);
    FIELD(camera_stab_data);
    FIELD(mesh_correction);
#undef FIELD
}

TelemetryFileMetadata rich_record() {
    // The values are picked so that a mistake in one field shows: absent next to empty, negative
    // keys, signed zeros and integers at their limits. Several tests also use its encoded form as
    // their known good input.
    TelemetryFileMetadata r;
    r.imu_orientation = "YxZ";
    // Writing goes through edit(), which gives access to the samples for change. Each of the three
    // has a different set of sensors: gyro and accl, gyro alone, magn alone.
    r.raw_imu.resize(3);
    r.raw_imu.edit()[0].timestamp_ms = 0.0;
    r.raw_imu.edit()[0].gyro = motilog::Vector3d{0.1, -0.0, 1.0};
    r.raw_imu.edit()[0].accl = motilog::Vector3d{9.81, 0.0, -0.5};
    r.raw_imu.edit()[1].timestamp_ms = 1.25;
    r.raw_imu.edit()[1].gyro = motilog::Vector3d{1e300, -2.5, 3.0};
    // The timestamp is earlier than the two before it, so code that sorts the samples or rejects
    // unordered ones would fail the comparison.
    r.raw_imu.edit()[2].timestamp_ms = -2.0;
    r.raw_imu.edit()[2].magn = motilog::Vector3d{1.0, 2.0, 3.0};
    r.quaternions = {{-1, Quat::from_xyzw(0, 0, 0, 1)}, {1000000, Quat::from_xyzw(0.1, 0.2, 0.3, 0.9273618495495703)}};
    r.gravity_vectors = vantorix_core::Vector3Map{{-1, {0.0, -9.81, 0.0}}};
    r.image_orientations = vantorix_core::OrientationMap{};  // present but empty
    r.detected_source = "Sony ILCE-7M4";
    r.frame_readout_time = 15.5;
    r.frame_readout_direction = ReadoutDirection::RightToLeft;
    r.frame_rate = 29.97002997002997;
    r.camera_identifier = CameraIdentifier{.brand = "Sony",
                                           .model = "ILCE-7M4",
                                           .lens_model = "FE 24-70mm",
                                           .lens_info = "",
                                           .focal_length = 24.0,
                                           .camera_setting = "4K",
                                           .fps = 29970,
                                           .video_width = 3840,
                                           .video_height = 2160,
                                           .additional = "",
                                           .identifier = "sony_ilce7m4"};
    // The last list puts -1 next to 18446744073709551615, the largest uint64, which same_json must
    // tell apart by sign. The matrix mixes 1.5 with whole numbers, so integers that turn into
    // floats are noticed.
    r.lens_profile = Json::parse(R"({"name": "wide", "fisheye_params": {"camera_matrix": [[1.5, 0, 960], [0, 1.5, 540]]}, "k": [-1, 18446744073709551615]})");
    // Written out of order on purpose of coverage: the map sorts by key, so -5 is the first entry
    // when it is iterated.
    r.lens_positions = {{0, 24.5}, {33366, 25.0}, {-5, 0.1}};
    // The first entry leaves out one optional and uses 4294967295, the uint32 maximum, in a pair.
    // The second is all defaults, so an entry whose optionals are all absent must survive as an
    // entry.
    r.lens_params = {
        {0, LensParams{.focal_length = 24.5f,
                       .pixel_pitch = std::pair<std::uint32_t, std::uint32_t>{3760, 4294967295u},
                       .sensor_size_px = std::pair<std::uint32_t, std::uint32_t>{7008, 4672},
                       .capture_area_origin = std::pair<float, float>{0.1f, 12.0f},
                       .capture_area_size = std::pair<float, float>{6720.0f, 3780.0f},
                       .pixel_focal_length = std::nullopt,
                       .distortion_coefficients = {0.01, -0.002, 0.0},
                       .focus_distance = 1.5f}},
        {40000, LensParams{}},
    };
    // This is the float nearest to 1.2, widened to double, so it fits a single-precision value
    // exactly, whereas the frame rate above does not.
    r.digital_zoom = 1.2000000476837158;
    r.has_accurate_timestamps = true;
    // Has one value of each JSON kind, with nested containers. The null member must come back as a
    // member, since same_json compares the number of keys.
    r.additional_data = Json::parse(R"({"recording_settings": {"ISO": "800", "Iris": "f/2.8"}, "usable_logs": ["0;0;1500.5"], "rotation": 90, "offset": -3, "ratio": 0.25, "flag": false, "none": null})");
    r.per_frame_time_offsets = {0.0, -0.0, 0.1, 1.5};
    CameraStabData stab;
    stab.offset = 12.0;
    stab.sensor_size = {7008, 4672};
    stab.crop_area = {144.0f, 446.0f, 6720.0f, 3780.0f};
    stab.pixel_pitch = {3760, 3760};
    stab.ibis_spline.points = {{0.0, {1.0, -2.0, 150.0}}, {250.5, {1.5, -2.5, 140.0}}};
    // The first entry has points in one spline and none in the other; the second is all defaults.
    r.camera_stab_data = {stab, CameraStabData{}};
    // The second pair holds two empty lists, which must not be dropped or merged with the first.
    r.mesh_correction = {{{1.0, 0.5, 0.1}, {0.1f, -0.0f, 3.0f}}, {{}, {}}};
    return r;
}

TelemetryFileMetadata random_record(std::mt19937_64& rng) {
    // Members are drawn independently and need not make sense together; the format has to carry
    // them regardless. Adding or moving a draw shifts the values of all the later ones for the
    // same seed.
    TelemetryFileMetadata r;
    r.imu_orientation = maybe<std::string>(rng, [&] { return random_text(rng); });
    r.raw_imu = random_list<motilog::IMUData>(rng, 4, [&] {
        return motilog::IMUData{.timestamp_ms = random_double(rng),
                                .gyro = maybe<motilog::Vector3d>(rng, [&] { return random_vec3(rng); }),
                                .accl = maybe<motilog::Vector3d>(rng, [&] { return random_vec3(rng); }),
                                .magn = maybe<motilog::Vector3d>(rng, [&] { return random_vec3(rng); })};
    });
    r.quaternions = random_map<Quat>(rng, 3, [&] { return random_quat(rng); });
    // maybe around random_map yields all three states: absent, present but empty, and filled.
    r.gravity_vectors = maybe<vantorix_core::Vector3Map>(rng, [&] { return random_map<std::array<double, 3>>(rng, 3, [&] { return random_vec3(rng); }); });
    r.image_orientations = maybe<vantorix_core::OrientationMap>(rng, [&] { return random_map<Quat>(rng, 3, [&] { return random_quat(rng); }); });
    r.detected_source = maybe<std::string>(rng, [&] { return random_text(rng); });
    r.frame_readout_time = maybe<double>(rng, [&] { return random_double(rng); });
    // Draws 0 to 3, the same range that the Python test uses to index its table of direction
    // names.
    r.frame_readout_direction = static_cast<ReadoutDirection>(rng() % 4);
    r.frame_rate = maybe<double>(rng, [&] { return random_double(rng); });
    // The integer members differ in size: fps uses all 64 bits, video_width stays below 10000, and
    // video_height goes up to 2^63 - 1.
    r.camera_identifier = maybe<CameraIdentifier>(rng, [&] {
        return CameraIdentifier{.brand = random_text(rng),
                                .model = random_text(rng),
                                .lens_model = random_text(rng),
                                .lens_info = random_text(rng),
                                .focal_length = maybe<double>(rng, [&] { return random_double(rng); }),
                                .camera_setting = random_text(rng),
                                .fps = rng(),
                                .video_width = rng() % 10000,
                                .video_height = rng() >> 1,
                                .additional = random_text(rng),
                                .identifier = random_text(rng)};
    });
    // A JSON null here would read back absent; that loss has its own test.
    r.lens_profile = maybe<Json>(rng, [&] {
        Json value = random_json(rng, 3);
        // Swaps a null for a string, so a present profile always has a value that can be told from
        // an absent one.
        return value.is_null() ? Json("named profile") : value;
    });
    r.lens_positions = random_map<double>(rng, 3, [&] { return random_double(rng); });
    r.lens_params = random_map<LensParams>(rng, 2, [&] {
        return LensParams{
            .focal_length = maybe<float>(rng, [&] { return random_float(rng); }),
            .pixel_pitch = maybe<std::pair<std::uint32_t, std::uint32_t>>(rng, [&] { return random_u32_pair(rng); }),
            .sensor_size_px = maybe<std::pair<std::uint32_t, std::uint32_t>>(rng, [&] { return random_u32_pair(rng); }),
            .capture_area_origin = maybe<std::pair<float, float>>(rng, [&] { return std::pair{random_float(rng), random_float(rng)}; }),
            .capture_area_size = maybe<std::pair<float, float>>(rng, [&] { return std::pair{random_float(rng), random_float(rng)}; }),
            .pixel_focal_length = maybe<float>(rng, [&] { return random_float(rng); }),
            .distortion_coefficients = random_list<double>(rng, 4, [&] { return random_double(rng); }),
            .focus_distance = maybe<float>(rng, [&] { return random_float(rng); })};
    });
    r.digital_zoom = maybe<double>(rng, [&] { return random_double(rng); });
    r.has_accurate_timestamps = rng() % 2 == 0;
    // Unlike lens_profile this member is not optional, so a null drawn here is kept and must come
    // back as null.
    r.additional_data = random_json(rng, 4);
    r.per_frame_time_offsets = random_list<double>(rng, 5, [&] { return random_double(rng); });
    r.camera_stab_data = random_list<CameraStabData>(rng, 2, [&] {
        CameraStabData entry;
        entry.offset = random_double(rng);
        entry.sensor_size = random_u32_pair(rng);
        entry.crop_area = {random_float(rng), random_float(rng), random_float(rng), random_float(rng)};
        entry.pixel_pitch = random_u32_pair(rng);
        entry.ibis_spline = random_spline(rng);
        entry.ois_spline = random_spline(rng);
        return entry;
    });
    // The two lists of a pair get their lengths separately, 0 to 4 each, so nothing may assume
    // that they match.
    r.mesh_correction = random_list<std::pair<std::vector<double>, std::vector<float>>>(rng, 2, [&] {
        return std::pair{random_list<double>(rng, 4, [&] { return random_double(rng); }),
                         random_list<float>(rng, 4, [&] { return random_float(rng); })};
    });
    return r;
}

}  // namespace file_metadata_test
