/*
 * Decodes the body of a protocol-buffer message into plain structs and turns the result into one
 * JSON object. decode_insta360_extra_metadata starts from a default message and hands it to merge,
 * whose switch sends a known field number to the member of that name. extra_metadata_to_json then
 * runs build, which first writes the plain form of the fields and afterwards swaps calibration
 * bytes and offset texts for numbers where the parsers accept them. The two halves share just the
 * message, so a new field needs a member, a FIELD line and a key in build.
 */
#include "motilog/insta360/extra_info.hpp"

#include "motilog/util/numbers.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <exception>
#include <string_view>

namespace motilog::insta360 {

using util::protobuf::Failure;
using util::protobuf::Field;
using util::protobuf::read;

// Field numbers that a message's table does not list fall to the default and are skipped,
// whatever their wire type.
#define FIELD(number, name) \
    case number:            \
        return read(f, {kMessage, #name}, m.name)

// The switch is the schema: FIELD(1, filter) becomes a case that reads field 1 into m.filter and
// returns what read returns. An empty Failure means the field was taken or skipped, so the default
// case lets bodies with unlisted numbers decode.
Failure merge(ExtraUserOptions& m, std::span<const std::uint8_t> body) {
    // FIELD refers to kMessage by this exact name, so a merge function that uses the macro must
    // define it. It is paired with the member's name in the path given to read.
    static constexpr std::string_view kMessage = "ExtraUserOptions";
    return util::protobuf::each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, filter);
            FIELD(2, befilter);
            FIELD(3, euler);
            FIELD(4, rm_purple);
            FIELD(5, gyro_calibrate_mode);
            FIELD(6, euler_enable);
            FIELD(7, logo_type);
            FIELD(8, adjust_filters);
            FIELD(9, lut_filter);
            FIELD(10, offset_convert_states);
            default: return std::nullopt;
        }
    });
}

// Serves three members of ExtraMetadata: dimension, image_translate and resolution_size. A
// coordinate missing from the body keeps the value m already had, which is 0 for a fresh Vector2.
Failure merge(Vector2& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "Vector2";
    return util::protobuf::each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, x);
            FIELD(2, y);
            default: return std::nullopt;
        }
    });
}

// The two numbers differ in width, 32 bits for index and 64 for timestamp. The member's type
// selects the read overload, so changing a type in the struct changes how the field is read.
Failure merge(GyroIndex& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "GyroIndex";
    return util::protobuf::each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, index);
            FIELD(2, timestamp);
            default: return std::nullopt;
        }
    });
}

// The type is kept as the bare number here; it gets its name from kFileGroupType when build writes
// the JSON. An unknown type therefore survives decoding.
Failure merge(FileGroupInfo& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "FileGroupInfo";
    return util::protobuf::each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, type);
            FIELD(2, index);
            FIELD(3, identify);
            FIELD(4, total);
            default: return std::nullopt;
        }
    });
}

// These sizes reach the lens profile through the JSON keys that build writes, not through this
// struct. Renaming a key there would leave the profile without its crop sizes.
Failure merge(WindowCropInfo& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "WindowCropInfo";
    return util::protobuf::each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, src_width);
            FIELD(2, src_height);
            FIELD(3, dst_width);
            FIELD(4, dst_height);
            default: return std::nullopt;
        }
    });
}

// Both ranges are stored as the unsigned numbers they arrive as, with no unit or scale applied
// here or in build.
Failure merge(GyroConfigInfo& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "GyroConfigInfo";
    return util::protobuf::each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, acc_range);
            FIELD(2, gyro_range);
            default: return std::nullopt;
        }
    });
}

// Nested messages, lists, texts and numbers go through the same FIELD line, and the member's type
// picks the matching read. Case numbers are the wire contract: swapping two of them would put one
// field's content under the other's name, and with equal types nothing would report it.
Failure merge(ExtraMetadata& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "ExtraMetadata";
    return util::protobuf::each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, serial_number);
            FIELD(2, camera_type);
            FIELD(3, fw_version);
            FIELD(4, file_type);
            FIELD(5, offset);
            FIELD(6, ip);
            FIELD(7, creation_time);
            FIELD(8, export_time);
            FIELD(9, file_size);
            FIELD(10, total_time);
            FIELD(11, gps);
            FIELD(12, orientation);
            FIELD(13, user_options);
            FIELD(14, gyro);
            FIELD(15, hdr_state);
            FIELD(16, hdr_identifier);
            FIELD(17, original_offset);
            FIELD(18, trigger_source);
            FIELD(19, dimension);
            FIELD(20, frame_rate);
            FIELD(21, image_translate);
            FIELD(22, gamma_mode);
            FIELD(23, thumbnail_gyro_index);
            FIELD(24, first_frame_timestamp);
            FIELD(25, rolling_shutter_time);
            FIELD(26, file_group_info);
            FIELD(27, window_crop_info);
            FIELD(28, gyro_timestamp);
            FIELD(29, is_has_gyro_timestamp);
            FIELD(30, timelapse_interval);
            FIELD(31, gyro_calib);
            FIELD(32, evo_status_mode);
            FIELD(33, evo_status_id);
            FIELD(34, original_offset_3d);
            FIELD(35, gps_sources);
            FIELD(36, first_gps_timestamp);
            FIELD(37, orientation_calib);
            FIELD(38, is_collected);
            FIELD(39, recycle_time);
            FIELD(40, total_frames);
            FIELD(41, is_selfie);
            FIELD(42, is_flowstate_online);
            FIELD(43, is_dewarp);
            FIELD(44, resolution_size);
            FIELD(45, battery_type);
            FIELD(46, cam_posture);
            FIELD(47, fov_type);
            FIELD(48, distance);
            FIELD(49, fov);
            FIELD(50, gyro_filter_type);
            FIELD(51, gyro_type);
            FIELD(52, media_data_rotate_angel);
            FIELD(53, offset_v2);
            FIELD(54, offset_v3);
            FIELD(55, original_offset_v2);
            FIELD(56, original_offset_v3);
            FIELD(57, focus_sensor);
            FIELD(58, expect_output_type);
            FIELD(59, timelapse_interval_in_millisecond);
            FIELD(60, photo_rot);
            FIELD(61, audio_mode);
            FIELD(62, is_raw_gyro);
            FIELD(63, raw_capture_type);
            FIELD(64, pts_type);
            FIELD(65, gyro_cfg_info);
            default: return std::nullopt;
        }
    });
}

#undef FIELD

// The message is local, so a failure midway discards what was merged before it. The dereference of
// failure is valid because the if has just found it set.
vbase::Result<ExtraMetadata, SchemaError> decode_insta360_extra_metadata(std::span<const std::uint8_t> payload) {
    ExtraMetadata message;
    if (Failure failure = merge(message, payload)) return vbase::err(std::move(*failure));
    return message;
}

namespace {

using Json = vbase::Json;

// The names of an enumeration's numbers from 0; an empty name leaves its number unnamed.
using Names = std::span<const std::string_view>;

// In this and the following tables the position is the enumeration's number: hdr_state 1 gives
// "WaitingProcess". Inserting a name in the middle renumbers those behind it. The explicit array
// size rejects surplus names at compile time, while missing ones would become empty, that is
// unnamed.
constexpr std::array<std::string_view, 3> kHdrState{"NotHdr", "WaitingProcess", "Processed"};
constexpr std::array<std::string_view, 5> kTriggerSource{"Unknown", "CameraButton", "RemoteControl", "Usb", "BtRemote"};
constexpr std::array<std::string_view, 3> kEvoStatusMode{"UnknownStatusMode", "Degree180", "Degree360"};
constexpr std::array<std::string_view, 3> kGpsSources{"Gsv", "Dashboard", "Remote"};
constexpr std::array<std::string_view, 3> kBatteryType{"Thick", "Thin", "Vertical"};
constexpr std::array<std::string_view, 4> kCamPosture{"CameraRotate0", "CameraRotate90", "CameraRotate180",
                                                      "CameraRotate270"};
constexpr std::array<std::string_view, 3> kGyroFilterType{"Unknown", "Brute", "Akf"};
constexpr std::array<std::string_view, 2> kGyroType{"InsdevImuType20948", "InsdevImuType40609"};
// The empty strings hold the places of the unnamed numbers 2, 4, 5 and 7. They must stay, since
// without them 6 would no longer give "MediaDataRotateAngle90" nor 8 "MediaDataRotateAngle270".
constexpr std::array<std::string_view, 9> kMediaDataRotateAngel{
    "MediaDataRotateUnknown", "MediaDataRotateAngle0", "", "MediaDataRotateAngle180", "", "",
    "MediaDataRotateAngle90", "", "MediaDataRotateAngle270"};
constexpr std::array<std::string_view, 4> kFocusSensor{"Unknown", "Front", "Rear", "All"};
constexpr std::array<std::string_view, 4> kExpectOutputType{"Default", "InstaPano", "MultiCamera", "OneTake"};
constexpr std::array<std::string_view, 7> kAudioMode{"AudioModeUnknown", "AudioModeFocus", "AudioModeStereo",
                                                     "AudioMode360", "RsStereo", "Reserve1", "Reserve2"};
constexpr std::array<std::string_view, 3> kLogoType{"UnknownLogoType", "NoLogo", "InstaLogo"};
// Used for a list field, so a number past 6 vanishes from the JSON instead of appearing as a
// number.
constexpr std::array<std::string_view, 7> kOffsetConvertStates{
    "WaterProof", "DivingWater", "DivingAir", "StitchOptimization", "Protect", "SphereProtect", "FpvProtect"};
// Numbers 0 to 17, row by row: 4 is "PhotoHdr", 5 starts the second row and 17 is
// "VideoSlowmotion". A type of 18 is written as the number 18.
constexpr std::array<std::string_view, 18> kFileGroupType{
    "VideoNormal",     "VideoBullettime",      "VideoTimelapse",  "PhotoNormal",         "PhotoHdr",
    "PhotoIntervalshooting", "VideoHdr",       "PhotoBurst",      "VideoStaticTimelapse", "VideoTimeshift",
    "PhotoAebNightMode", "VideoSuperNormal",   "VideoLooprecording", "PhotoStarlapse",    "PhotoPanoMode",
    "VideoFpv",        "VideoMovie",           "VideoSlowmotion"};
constexpr std::array<std::string_view, 18> kFovType{
    "FovTypeUnknown",   "FovTypeWide",     "FovTypeLinear",        "FovTypeUltrawide",       "FovTypeNarrow",
    "FovTypePov",       "FovTypeLinearPlus", "FovTypeLinearHorizon", "FovTypeFpv",           "FovTypeSuper",
    "FovTypeTinyPlanet", "FovTypeInfinityWide", "FovType360LinearHorizon", "FovTypeMaxView", "FovTypeDewarp",
    "FovTypeMega",      "FovTypeBulletTime", "FovTypeNum"};

// The tests run left to right: sign, upper bound, and then the element itself, so names is not
// indexed outside its range. The returned view points into the table's static text and stays valid
// for the whole run.
std::optional<std::string_view> name_of(Names names, std::int32_t value) {
    if (value < 0 || static_cast<std::size_t>(value) >= names.size() || names[value].empty()) return std::nullopt;
    return names[value];
}

// A named value as its name; any other as its (signed) number.
Json enum_json(Names names, std::int32_t value) {
    // With kHdrState, 2 becomes the string "Processed" and 3 the number 3. Readers of such a key
    // must accept both JSON types.
    if (const auto name = name_of(names, value)) return Json(std::string(*name));
    return Json(value);
}

// Unnamed elements are dropped.
Json enum_list_json(Names names, const std::vector<std::int32_t>& values) {
    // For kGpsSources the values {0, 5, 2} give ["Gsv", "Remote"]. The output can be shorter than
    // the input, so positions in the two lists need not match; an empty list gives [].
    Json out = Json::array();
    for (const std::int32_t value : values)
        if (const auto name = name_of(names, value)) out.push_back(std::string(*name));
    return out;
}

// JSON has no NaN or infinity, so those become an explicit null and the key or list place still
// exists.
Json f64_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// An absent nested message is written as null, so its key is present either way. The converter
// runs just when there is a message, so it may take a plain reference without testing.
template <typename M, typename Fn>
Json object_or_null(const std::optional<M>& message, Fn&& to_json) {
    return message ? to_json(*message) : Json(nullptr);
}

// The numbers keep their sign here. Code that uses a dimension as a size has to refuse negative
// values itself.
Json vector2_json(const Vector2& v) {
    Json out = Json::object();
    out["x"] = v.x;
    out["y"] = v.y;
    return out;
}

// euler stays hex text, as no parser follows for it. Of the two enumeration fields, logo_type
// falls back to its number while offset_convert_states drops what it can't name.
Json user_options_json(const ExtraUserOptions& u) {
    Json out = Json::object();
    out["filter"] = u.filter;
    out["befilter"] = u.befilter;
    out["euler"] = bytes_to_hex(u.euler);
    out["rm_purple"] = u.rm_purple;
    out["gyro_calibrate_mode"] = u.gyro_calibrate_mode;
    out["euler_enable"] = u.euler_enable;
    out["logo_type"] = enum_json(kLogoType, u.logo_type);
    out["adjust_filters"] = u.adjust_filters;
    out["lut_filter"] = u.lut_filter;
    out["offset_convert_states"] = enum_list_json(kOffsetConvertStates, u.offset_convert_states);
    return out;
}

// Needs at least 48 bytes and does not check: i = 5 reads bytes 40 to 47. Both callers test the
// length first. Loading the bits as a little-endian integer before the bit_cast gives the same
// doubles on hosts of either byte order.
Json six_numbers(std::span<const std::uint8_t> bytes) {
    Json numbers = Json::array();
    for (std::size_t i = 0; i < 6; ++i) numbers.push_back(f64_json(std::bit_cast<double>(load_u64_le(&bytes[i * 8]))));
    return numbers;
}

// Six doubles of 8 bytes and one 64-bit timestamp: 48 + 8 = 56. Both calibration layouts have this
// size and differ in where the timestamp sits.
constexpr std::size_t kCalibrationBytes = 56;

IoError too_short() { return unexpected_eof("failed to fill whole buffer"); }

// Works in two passes. The first writes a value for each key in field order, so the object is
// complete even when no parser succeeds; the second replaces single values. The key texts are an
// interface: the lens profile and orientation code look up "camera_type", "dimension",
// "window_crop_info" and "offset_v3" by name.
Json build(const ExtraMetadata& m) {
    Json out = Json::object();
    out["serial_number"] = m.serial_number;
    out["camera_type"] = m.camera_type;
    out["fw_version"] = m.fw_version;
    out["file_type"] = m.file_type;
    // Written as text for now; the second pass turns it into an array if the whole text parses.
    // The same holds for the other offset keys except "original_offset_3d", which stays text.
    out["offset"] = m.offset;
    out["ip"] = m.ip;
    out["creation_time"] = m.creation_time;
    out["export_time"] = m.export_time;
    out["file_size"] = m.file_size;
    out["total_time"] = m.total_time;
    out["gps"] = bytes_to_hex(m.gps);
    out["orientation"] = bytes_to_hex(m.orientation);
    out["user_options"] = object_or_null(m.user_options, user_options_json);
    // The hex form is what remains when the field holds fewer than 56 bytes.
    out["gyro"] = bytes_to_hex(m.gyro);
    out["hdr_state"] = enum_json(kHdrState, m.hdr_state);
    out["hdr_identifier"] = m.hdr_identifier;
    out["original_offset"] = m.original_offset;
    out["trigger_source"] = enum_json(kTriggerSource, m.trigger_source);
    out["dimension"] = object_or_null(m.dimension, vector2_json);
    out["frame_rate"] = m.frame_rate;
    out["image_translate"] = object_or_null(m.image_translate, vector2_json);
    out["gamma_mode"] = m.gamma_mode;
    out["thumbnail_gyro_index"] = object_or_null(m.thumbnail_gyro_index, [](const GyroIndex& g) {
        Json o = Json::object();
        o["index"] = g.index;
        o["timestamp"] = g.timestamp;
        return o;
    });
    out["first_frame_timestamp"] = m.first_frame_timestamp;
    out["rolling_shutter_time"] = f64_json(m.rolling_shutter_time);
    out["file_group_info"] = object_or_null(m.file_group_info, [](const FileGroupInfo& g) {
        Json o = Json::object();
        o["type"] = enum_json(kFileGroupType, g.type);
        o["index"] = g.index;
        o["identify"] = g.identify;
        o["total"] = g.total;
        return o;
    });
    out["window_crop_info"] = object_or_null(m.window_crop_info, [](const WindowCropInfo& w) {
        Json o = Json::object();
        o["src_width"] = w.src_width;
        o["src_height"] = w.src_height;
        o["dst_width"] = w.dst_width;
        o["dst_height"] = w.dst_height;
        return o;
    });
    out["gyro_timestamp"] = f64_json(m.gyro_timestamp);
    out["is_has_gyro_timestamp"] = m.is_has_gyro_timestamp;
    out["timelapse_interval"] = m.timelapse_interval;
    out["gyro_calib"] = bytes_to_hex(m.gyro_calib);
    out["evo_status_mode"] = enum_json(kEvoStatusMode, m.evo_status_mode);
    out["evo_status_id"] = m.evo_status_id;
    out["original_offset_3d"] = m.original_offset_3d;
    out["gps_sources"] = enum_list_json(kGpsSources, m.gps_sources);
    out["first_gps_timestamp"] = m.first_gps_timestamp;
    out["orientation_calib"] = bytes_to_hex(m.orientation_calib);
    out["is_collected"] = m.is_collected;
    out["recycle_time"] = m.recycle_time;
    out["total_frames"] = m.total_frames;
    out["is_selfie"] = m.is_selfie;
    out["is_flowstate_online"] = m.is_flowstate_online;
    out["is_dewarp"] = m.is_dewarp;
    out["resolution_size"] = object_or_null(m.resolution_size, vector2_json);
    out["battery_type"] = enum_json(kBatteryType, m.battery_type);
    out["cam_posture"] = enum_json(kCamPosture, m.cam_posture);
    out["fov_type"] = enum_json(kFovType, m.fov_type);
    out["distance"] = f64_json(m.distance);
    out["fov"] = f64_json(m.fov);
    out["gyro_filter_type"] = enum_json(kGyroFilterType, m.gyro_filter_type);
    out["gyro_type"] = enum_json(kGyroType, m.gyro_type);
    out["media_data_rotate_angel"] = enum_json(kMediaDataRotateAngel, m.media_data_rotate_angel);
    out["offset_v2"] = m.offset_v2;
    out["offset_v3"] = m.offset_v3;
    out["original_offset_v2"] = m.original_offset_v2;
    out["original_offset_v3"] = m.original_offset_v3;
    out["focus_sensor"] = enum_json(kFocusSensor, m.focus_sensor);
    out["expect_output_type"] = enum_json(kExpectOutputType, m.expect_output_type);
    out["timelapse_interval_in_millisecond"] = m.timelapse_interval_in_millisecond;
    Json photo_rot = Json::array();
    // Widening a float to double is exact, so the JSON shows the float's real value: 0.1f appears
    // as 0.10000000149011612.
    for (const float value : m.photo_rot) photo_rot.push_back(f64_json(static_cast<double>(value)));
    out["photo_rot"] = std::move(photo_rot);
    out["audio_mode"] = enum_json(kAudioMode, m.audio_mode);
    out["is_raw_gyro"] = m.is_raw_gyro;
    out["raw_capture_type"] = m.raw_capture_type;
    out["pts_type"] = m.pts_type;
    out["gyro_cfg_info"] = object_or_null(m.gyro_cfg_info, [](const GyroConfigInfo& g) {
        Json o = Json::object();
        o["acc_range"] = g.acc_range;
        o["gyro_range"] = g.gyro_range;
        return o;
    });

    // The replacements overwrite in place, so each key keeps its position; a parser that
    // fails leaves the value built above.
    const auto replace = [&](const char* key, IoResult<Json> parsed) {
        // A failed parse is dropped here without a report, so a damaged field costs its parsed
        // form but not the rest of the object.
        if (parsed) out[key] = std::move(parsed).value();
    };
    // A field of 56 bytes becomes an object with "numbers" and "unix_timestamp"; one of 55 keeps
    // its 110 hex digits. Readers tell the cases apart by the JSON type.
    replace("gyro_calib", parse_gyro_calib(m.gyro_calib));
    replace("gyro", parse_gyro_field(m.gyro));
    // The parser refuses an empty text, so an offset missing from the message stays "" and does
    // not turn into an array.
    replace("offset", parse_offset_string(m.offset));
    replace("offset_v2", parse_offset_string(m.offset_v2));
    replace("offset_v3", parse_offset_string(m.offset_v3));
    replace("original_offset", parse_offset_string(m.original_offset));
    replace("original_offset_v2", parse_offset_string(m.original_offset_v2));
    replace("original_offset_v3", parse_offset_string(m.original_offset_v3));
    return out;
}

}  // namespace

std::string bytes_to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first: 0x3F gives '3' and then 'f'. Both indexes lie in 0 to 15, so they stay
        // within the sixteen digits.
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

IoResult<vbase::Json> parse_gyro_calib(std::span<const std::uint8_t> bytes) {
    // Longer input is accepted and the bytes from 56 on are ignored. This test is also what
    // entitles six_numbers and the timestamp load to read without further checks.
    if (bytes.size() < kCalibrationBytes) return vbase::err(too_short());
    Json out = Json::object();
    out["numbers"] = six_numbers(bytes.first(48));
    out["unix_timestamp"] = load_u64_le(&bytes[48]);
    return out;
}

IoResult<vbase::Json> parse_gyro_field(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kCalibrationBytes) return vbase::err(too_short());
    Json out = Json::object();
    // Here the timestamp comes first, so the doubles start at byte 8, the reverse of
    // parse_gyro_calib. The two parsers accept the same lengths, so passing a field to the wrong
    // one would give wrong numbers and no error.
    out["numbers"] = six_numbers(bytes.subspan(8, 48));
    out["timestamp"] = load_u64_le(&bytes[0]);
    return out;
}

IoResult<vbase::Json> parse_offset_string(std::string_view text) {
    // An error instead of an empty array lets the caller keep the original text.
    if (text.empty()) return vbase::err(IoError{IoErrorKind::InvalidData, "empty offset text", {}});
    Json out = Json::array();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('_', start);
        // For "1.5_2_3" the pieces are "1.5" (end 3), "2" (start 4, end 5) and "3" (start 6, no
        // further '_'), giving [1.5, 2.0, 3.0]. After a final '_' start equals the text's length,
        // which substr accepts, so one more, empty, piece goes to parse_f64.
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto value = util::parse_f64(piece);
        // One bad piece fails the whole text. A shortened list would be worse than none, because
        // the numbers are later used by position.
        if (!value) return vbase::err(IoError{IoErrorKind::InvalidData, "invalid offset number", {}});
        out.push_back(f64_json(*value));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Keeps standard exceptions thrown while the object is built from leaving through an interface
// that reports errors as results. The object under construction is discarded with them.
IoResult<vbase::Json> extra_metadata_to_json(const ExtraMetadata& message) {
    try {
        return build(message);
    } catch (const std::exception&) {
        return vbase::err(IoError{IoErrorKind::Other, "Serialize error", {}});
    }
}

std::string metadata_json_text(const vbase::Json& value) {
    // Texts of the message are valid UTF-8 by decoding; a value set by others is shown, not thrown on.
    return value.dump(-1, ' ', false, vbase::Json::error_handler_t::replace);
}

}  // namespace motilog::insta360
