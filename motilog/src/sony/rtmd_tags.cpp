// The local-tag table: one row per tag the packs carry, sorted by tag; the value bytes are
// copied into the tag and decoded on first read.
#include "motilog/sony/rtmd_tags.hpp"

#include "motilog/sony/rtmd_values.hpp"

#include <algorithm>
#include <array>

namespace motilog::sony::rtmd_tags {

using namespace values;
using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValue;

namespace {

using G = TagGroup;
using K = TagKey;

// A group as a table row states it, made of plain constants so that the whole table can be
// constexpr. The real `TagGroup` is built by `make` only when a tag is looked up. Which of the
// other two fields counts depends on `kind`: the text for `Custom`, the number for `UnknownGroup`,
// and neither for a named group.
struct GroupSpec {
    TagGroup::Kind kind;
    // Read for `UnknownGroup` alone. The rows 0xF010 and 0xF020 both give 0xF000 here, so their
    // tags land in one shared group and are told apart by their keys.
    std::uint32_t number = 0;
    // Read for `Custom` alone and null otherwise. It is a bare pointer that the spec does not own,
    // so it must point at text that lives as long as the table, as the string literals in the rows
    // do.
    const char* text = nullptr;
    // It has to stay implicit: a row is a braced list that initialises an `Entry` field by field,
    // and an explicit constructor would not let a bare enumerator stand for the group. `Custom`
    // and `UnknownGroup` should not come in this way, since their text or number would keep its
    // default.
    constexpr GroupSpec(TagGroup::Kind k) : kind(k) {}  // NOLINT: rows write G::Lens
    // Sets all three fields; the rows reach it through `custom_group` and `unknown_group`, which
    // fill in the field that their kind does not use.
    constexpr GroupSpec(TagGroup::Kind k, std::uint32_t n, const char* t) : kind(k), number(n), text(t) {}

    // Builds a new group on each call. The two kinds that carry data are handled first, because
    // converting the bare enumerator would lose the name or the number that sets one such group
    // apart from another.
    TagGroup make() const {
        // `text` must not be null here, which holds for each spec made by `custom_group` with a
        // literal.
        if (kind == TagGroup::Custom) return TagGroup::custom(text);
        if (kind == TagGroup::UnknownGroup) return TagGroup::unknown_group(number);
        return kind;
    }
};

// The counterpart of `GroupSpec` for keys. It has no number field, because the number of an
// unknown key is the tag of its own row, which `make` receives from the lookup; a row therefore
// can't state a number that disagrees with its tag.
struct KeySpec {
    TagKey::Kind kind;
    // Read for `Custom` alone, under the same lifetime rule as the group's text: a pointer to a
    // literal, never freed or copied by the spec.
    const char* text = nullptr;
    // Implicit for the same reason as the group's constructor: the rows put a bare enumerator in
    // the key's place.
    constexpr KeySpec(TagKey::Kind k) : kind(k) {}  // NOLINT: rows write K::Data
    constexpr KeySpec(TagKey::Kind k, const char* t) : kind(k), text(t) {}

    // An `Unknown` key carries the local tag.
    TagKey make(std::uint16_t tag) const {
        // A custom key is identified by its text and not by the tag, so the tag is dropped here.
        // The caller that needs it again finds it in `native_id`, which the pack walk sets on the
        // finished description.
        if (kind == TagKey::Custom) return TagKey::custom(text);
        // The tag keeps unknown keys of one group apart: 0xE208 and 0xE209 are both in the Cooke
        // group with the same spec, yet become two keys. The completion step after reading looks
        // up these two and 0xE408 by exactly such keys, so giving one of those rows a named key
        // would make its lookup find nothing.
        if (kind == TagKey::Unknown) return TagKey::unknown(tag);
        return kind;
    }
};

// The 0 only fills the number's place. Rows that pass equal text, such as the three for
// `MeshCorrection`, describe the same group, so a spelling that differs in one row would split the
// group.
constexpr GroupSpec custom_group(const char* text) { return {TagGroup::Custom, 0, text}; }
// For tags whose group has no name. The number goes into the group itself, unlike the fallback of
// `rtmd_tag_table`, which puts a tag without a row into unknown group 0.
constexpr GroupSpec unknown_group(std::uint32_t number) { return {TagGroup::UnknownGroup, number, nullptr}; }
// The text becomes the key's identity within its group, so two rows of one group should not share
// it unless their tags are meant to take each other's place. That is why the further ISO rows of
// the Exposure group carry numbered names.
constexpr KeySpec custom_key(const char* text) { return {TagKey::Custom, text}; }
// Takes no argument because the row's tag completes the key later, in `KeySpec::make`.
constexpr KeySpec unknown_key() { return {TagKey::Unknown}; }

using ValueFn = TagValue (*)(std::span<const std::uint8_t>);

// Makes one ordinary function per combination of type, parser and formatter. Both functions are
// template arguments instead of captured state, so the address of the result fits a plain function
// pointer and is a constant the table can hold. The rows 0x8000 and 0x8008 show the use: they
// share a parser and differ in the formatter, which gives two separate functions. `T` must be
// exactly what the parser yields and the formatter takes, or the row does not compile.
template <typename T, IoResult<T> (*Parse)(ByteCursor&), std::string (*Format)(const T&)>
TagValue lazy(std::span<const std::uint8_t> bytes) {
    // The copy is needed because `bytes` only views the caller's block buffer, which may be gone
    // by the time the value is asked for. `Parse` is handed over and not called, so a malformed
    // value raises no error here and does not stop the pack walk. The cost of the copy is what the
    // walk charges to the budget before it looks up the tag.
    return TagValue(LazyValue<T>::from_raw({bytes.begin(), bytes.end()}, Parse, Format));
}

// For values without a parser: the two lens records, the two large unknown tags and each tag that
// has no row. The value gets the `Unknown` kind, and the step that joins 0xE208 and 0xE209 depends
// on it: it skips a record of another kind and takes the bytes of the rest as they are. Giving
// those two rows a parser would leave nothing to join.
TagValue raw_value(std::span<const std::uint8_t> bytes) { return TagValue::unknown({bytes.begin(), bytes.end()}); }

// One row. The rows are initialised by position, so the order of these fields is part of the
// table's format; moving a field means changing each row.
struct Entry {
    // The search key, in the numeric form in which the pack walk reads it from the block. The
    // table must stay in ascending order of this field.
    std::uint16_t tag;
    // Decides which tag table of the sample the value goes to. Code that runs after the walk finds
    // values by group and key, such as the frame rate under the Default group, so moving a row to
    // another group hides its value from that code.
    GroupSpec group;
    // Need not be unique in the group: 0x8001 and 0x8002 both give the Lens group's
    // `FocusDistance`, measured from different points. They compete for one place in the sample's
    // tags, and `native_id` tells which of them a description came from.
    KeySpec key;
    // Text for people, with no part in the lookup. It may repeat, as "Iris" does for the f-number
    // and the T-number, so nothing should search by it.
    const char* description;
    // Called without a null check for a tag that is found, so each row has to name a function: an
    // instance of `lazy`, or `raw_value` where the bytes are to stay undecoded.
    ValueFn value;
};

// clang-format off
constexpr Entry kTable[] = {
    {0x3210, G::Colors, K::CaptureGammaEquation, "Capture Gamma Equation", &lazy<Uuid, &parse_u32x4, &format_gamma_label>},
    {0x3219, G::Colors, K::ColorPrimaries, "Color Primaries", &lazy<Uuid, &parse_u32x4, &format_color_primaries>},
    {0x321A, G::Colors, K::CodingEquation, "Coding Equations", &lazy<Uuid, &parse_u32x4, &format_coding_equation>},
    {0x8000, G::Lens, K::IrisFStop, "Iris", &lazy<float, &parse_iris_fnumber, &format_f_number>},
    {0x8001, G::Lens, K::FocusDistance, "Focus Position (Image Plane)", &lazy<float, &parse_distance_metres, &format_metres>},
    {0x8002, G::Lens, K::FocusDistance, "Focus Position (Front Lens Vertex)", &lazy<float, &parse_distance_metres, &format_metres>},
    {0x8003, G::Lens, K::MacroEnabled, "Macro Setting", &lazy<bool, &parse_bool_one, &motilog::format_value_display<bool>>},
    {0x8004, G::Lens, K::LensZoom35mm, "LensZoom (35mm Still Camera Equivalent)", &lazy<float, &parse_focal_length_mm, &format_millimetres>},
    {0x8005, G::Lens, K::FocalLength, "LensZoom (Actual Focal Length)", &lazy<float, &parse_focal_length_mm, &format_millimetres>},
    {0x8006, G::Lens, K::OpticalZoomPercent, "Optical Extender Magnification", &lazy<std::uint16_t, &motilog::read_u16_be, &format_percent_u16>},
    {0x8007, G::Lens, K::LensAttributes, "Lens Attributes", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0x8008, G::Lens, K::IrisTStop, "Iris", &lazy<float, &parse_iris_fnumber, &format_t_number>},
    {0x8009, G::Lens, K::IrisRingPosition, "Iris Ring Position", &lazy<float, &parse_fraction_percent, &format_percent>},
    {0x800A, G::Lens, K::FocusRingPosition, "Focus Ring Position", &lazy<float, &parse_fraction_percent, &format_percent>},
    {0x800B, G::Lens, K::ZoomRingPosition, "Zoom Ring Position", &lazy<float, &parse_fraction_percent, &format_percent>},
    {0x8100, G::Exposure, K::AutoExposureMode, "AutoExposure Mode", &lazy<Uuid, &parse_u32x4, &format_auto_exposure_mode>},
    {0x8101, G::Autofocus, K::AutoFocusMode, "Auto Focus Sensing Area Setting", &lazy<std::uint8_t, &motilog::read_u8, &format_af_sensing_area>},
    {0x8102, G::Colors, K::ColorCorrectionSetting, "Color Correction Filter Wheel Setting", &lazy<std::uint8_t, &motilog::read_u8, &format_color_correction_filter>},
    {0x8103, G::Default, K::NDFilterSetting, "Neutral Density Filter Wheel Setting", &lazy<std::uint16_t, &motilog::read_u16_be, &format_nd_filter>},
    {0x8104, G::Default, K::SensorWidth, "Imager Dimension (Effective Width)", &lazy<float, &parse_u16_scaled<1000>, &format_millimetres>},
    {0x8105, G::Default, K::SensorHeight, "Imager Dimension (Effective Height)", &lazy<float, &parse_u16_scaled<1000>, &format_millimetres>},
    {0x8106, G::Default, K::FrameRate, "Capture Frame Rate", &lazy<double, &parse_rational, &format_frame_rate>},
    {0x8107, G::Default, K::SensorReadoutMode, "Image Sensor Readout Mode", &lazy<std::uint8_t, &motilog::read_u8, &format_readout_mode>},
    {0x8108, G::Exposure, K::ShutterAngle, "Shutter Angle", &lazy<float, &parse_shutter_angle, &format_degrees>},
    {0x8109, G::Exposure, K::ShutterSpeed, "Shutter Speed", &lazy<U32x2, &parse_u32x2, &format_shutter_speed>},
    {0x810A, G::Exposure, custom_key("MasterGainAdjustment"), "Camera Master Gain Adjustment", &lazy<float, &parse_u16_scaled<100>, &format_percent>},
    {0x810B, G::Exposure, K::ISOValue, "ISO Sensitivity", &lazy<std::uint16_t, &motilog::read_u16_be, &motilog::format_value_display<std::uint16_t>>},
    {0x810C, G::Default, custom_key("ElectricalExtenderMagnification"), "Electrical Extender Magnification", &lazy<std::uint16_t, &motilog::read_u16_be, &format_percent_u16>},
    {0x810D, G::Colors, K::AutoWBMode, "Auto White Balance Mode", &lazy<std::uint8_t, &motilog::read_u8, &format_auto_wb_mode>},
    {0x810E, G::Colors, K::WhiteBalance, "White Balance", &lazy<std::uint16_t, &motilog::read_u16_be, &format_kelvin>},
    {0x810F, G::Colors, K::MasterBlackLevel, "Camera Master BlackLevel", &lazy<float, &parse_u16_scaled<10>, &format_two_decimals_f32>},
    {0x8110, G::Colors, K::KneePoint, "Camera Knee Point", &lazy<float, &parse_u16_scaled<10>, &format_two_decimals_f32>},
    {0x8111, G::Colors, K::KneeSlope, "Camera Knee Slope", &lazy<double, &parse_rational, &format_two_decimals_f64>},
    {0x8112, G::Colors, K::LuminanceDynamicRange, "Camera Luminance Dynamic Range", &lazy<float, &parse_u16_scaled<10>, &format_two_decimals_f32>},
    {0x8113, G::Default, custom_key("SettingFileURI"), "Camera Setting File URI", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0x8114, G::Default, K::CameraAttributes, "Camera Attributes", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0x8115, G::Exposure, custom_key("ISOValue2"), "Exposure Index of Photo Meter", &lazy<std::uint16_t, &motilog::read_u16_be, &motilog::format_value_display<std::uint16_t>>},
    {0x8116, G::Colors, custom_key("GammaforCDL"), "Gamma for CDL", &lazy<std::uint8_t, &motilog::read_u8, &format_gamma_for_cdl>},
    {0x8117, G::Colors, custom_key("ASCCDLValue"), "ASC CDL V1.2", &lazy<Json, &parse_asc_cdl, &format_json>},
    {0x8118, G::Colors, K::ColorMatrix, "Color matrix", &lazy<Json, &parse_color_matrix, &format_json>},
    {0x8119, G::Exposure, custom_key("ISOValue4"), "ISO value", &lazy<std::uint32_t, &motilog::read_u32_be, &motilog::format_value_display<std::uint32_t>>},
    {0x811E, G::Exposure, custom_key("ISOValue5"), "ISO value", &lazy<std::uint32_t, &motilog::read_u32_be, &motilog::format_value_display<std::uint32_t>>},
    {0x8500, G::GPS, custom_key("GPSVersionID"), "GPS version ID", &lazy<std::uint32_t, &motilog::read_u32_be, &format_gps_version>},
    {0x8501, G::GPS, custom_key("GPSLatitudeRef"), "GPS latitude ref", &lazy<std::uint8_t, &motilog::read_u8, &format_gps_latitude_ref>},
    {0x8502, G::GPS, custom_key("GPSLatitude"), "GPS latitude", &lazy<F64x3, &parse_rational_triple, &format_gps_triple>},
    {0x8503, G::GPS, custom_key("GPSLongitudeRef"), "GPS longitude ref", &lazy<std::uint8_t, &motilog::read_u8, &format_gps_longitude_ref>},
    {0x8504, G::GPS, custom_key("GPSLongitude"), "GPS longitude", &lazy<F64x3, &parse_rational_triple, &format_gps_triple>},
    {0x8505, G::GPS, custom_key("GPSAltitudeRef"), "GPS altitude ref", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0x8506, G::GPS, custom_key("GPSAltitude"), "GPS altitude", &lazy<double, &parse_rational, &motilog::format_value_display<double>>},
    {0x8507, G::GPS, custom_key("GPSTimeStamp"), "GPS timestamp", &lazy<F64x3, &parse_rational_triple, &format_gps_triple>},
    {0x8509, G::GPS, custom_key("GPSStatus"), "GPS status", &lazy<std::uint8_t, &motilog::read_u8, &format_gps_status>},
    {0x850A, G::GPS, custom_key("GPSMeasureMode"), "GPS measure mode", &lazy<std::uint8_t, &motilog::read_u8, &format_gps_measure_mode>},
    {0x850B, G::GPS, custom_key("DOP"), "DOP", &lazy<double, &parse_rational, &motilog::format_value_display<double>>},
    {0x850C, G::GPS, custom_key("GPSSpeedRef"), "GPS speed ref", &lazy<std::uint8_t, &motilog::read_u8, &format_gps_speed_ref>},
    {0x850D, G::GPS, custom_key("GPSSpeed"), "GPS speed", &lazy<double, &parse_rational, &motilog::format_value_display<double>>},
    {0x850E, G::GPS, custom_key("GPSTrackRef"), "GPS track ref", &lazy<std::uint8_t, &motilog::read_u8, &format_gps_track_ref>},
    {0x8512, G::GPS, custom_key("GPSMapDatum"), "GPS map datum", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0x851D, G::GPS, custom_key("GPSDateStamp"), "GPS date stamp", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0xE000, G::Default, K::GroupIdentifier, "UDAM Set Identifier", &lazy<Uuid, &parse_u32x4, &motilog::format_uuid>},
    {0xE101, G::Default, custom_key("EffectiveMarkerCoverage"), "Effective marker coverage", &lazy<U32x2, &parse_u32x2, &format_u32_pair>},
    {0xE102, G::Default, custom_key("EffectiveMarkerAspectRatio"), "Effective marker aspect ratio", &lazy<U32x2, &parse_u32x2, &format_u32_pair>},
    {0xE103, G::Default, custom_key("CameraProcessDiscriminationCode"), "Camera process discrimination code", &lazy<std::uint16_t, &motilog::read_u16_be, &format_process_discrimination_code>},
    {0xE104, G::Default, custom_key("RotaryShutterMode"), "Rotary shutter mode", &lazy<bool, &parse_bool, &motilog::format_value_display<bool>>},
    {0xE105, G::Default, custom_key("RawBlackCodeValue"), "RawBlack code value", &lazy<std::uint16_t, &motilog::read_u16_be, &motilog::format_value_display<std::uint16_t>>},
    {0xE106, G::Default, custom_key("RawGrayCodeValue"), "RawGray code value", &lazy<std::uint16_t, &motilog::read_u16_be, &motilog::format_value_display<std::uint16_t>>},
    {0xE107, G::Default, custom_key("RawWhiteCodeValue"), "RawWhite code value", &lazy<std::uint16_t, &motilog::read_u16_be, &motilog::format_value_display<std::uint16_t>>},
    {0xE108, G::Default, unknown_key(), "Unknown_e108", &lazy<Uuid, &parse_u32x4, &motilog::format_uuid>},
    {0xE109, G::Default, custom_key("MonitoringDescriptions"), "Monitoring descriptions", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0xE10B, G::Default, custom_key("MonitoringBaseCurve"), "Monitoring base curve", &lazy<Uuid, &parse_u32x4, &format_gamma_label>},
    {0xE10D, G::Default, unknown_key(), "Unknown_e10d", &lazy<Uuid, &parse_u32x4, &motilog::format_uuid>},
    {0xE10E, G::Default, unknown_key(), "Unknown_e10e", &lazy<Uuid, &parse_u32x4, &motilog::format_uuid>},
    {0xE10F, G::Default, unknown_key(), "Unknown_e10f", &lazy<U32x2, &parse_u32x2, &format_u32_pair>},
    {0xE111, G::Default, unknown_key(), "Unknown_e111", &lazy<Uuid, &parse_u32x4, &motilog::format_uuid>},
    {0xE112, G::Default, unknown_key(), "Unknown_e112", &lazy<Uuid, &parse_u32x4, &motilog::format_uuid>},
    {0xE113, G::Default, unknown_key(), "Unknown_e113", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0xE114, G::Default, custom_key("PostCDLTransform"), "Post-CDL transform", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0xE201, G::Cooke, K::Data, "BinaryMetadata", &lazy<Json, &sony::parse_cooke_value, &format_json>},
    {0xE202, G::Cooke, custom_key("UserMetadata"), "UserMetadata", &lazy<std::string, &parse_text, &motilog::format_value_display<std::string>>},
    {0xE203, G::Cooke, custom_key("CalibrationType"), "CalibrationType", &lazy<std::uint8_t, &motilog::read_u8, &format_calibration_type>},
    {0xE208, G::Cooke, unknown_key(), "", &raw_value},
    {0xE209, G::Cooke, unknown_key(), "", &raw_value},
    {0xE300, G::Default, K::ImageStabilizer, "ImageStabilizer", &lazy<bool, &parse_bool_inverted, &motilog::format_value_display<bool>>},
    {0xE301, G::Exposure, custom_key("ISOSensitivity"), "ISO Sensitivity", &lazy<std::uint32_t, &motilog::read_u32_be, &motilog::format_value_display<std::uint32_t>>},
    {0xE302, G::Default, custom_key("GainSettingType"), "Gain Setting Type", &lazy<std::string, &parse_gain_setting_type, &motilog::format_value_display<std::string>>},
    {0xE303, G::Default, custom_key("LightingPreset"), "Lighting Preset", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE304, G::Default, K::CaptureTimestamp, "Capture timestamp", &lazy<std::uint64_t, &parse_capture_timestamp, &format_capture_timestamp>},
    {0xE400, G::IBIS, unknown_key(), "IBIS position/rotation 3xi32", &lazy<Vector3<std::int32_t>, &parse_vector3<std::int32_t>, &motilog::format_value_debug<Vector3<std::int32_t>>>},
    {0xE401, G::IBIS, unknown_key(), "IBIS position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE402, G::IBIS, unknown_key(), "IBIS position/rotation i32", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE403, G::IBIS, unknown_key(), "IBIS position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE404, G::IBIS, unknown_key(), "IBIS position/rotation 3xi16", &lazy<Vector3<std::int16_t>, &parse_vector3<std::int16_t>, &motilog::format_value_debug<Vector3<std::int16_t>>>},
    {0xE405, G::Imager, K::SensorSizePixels, "Sensor pixel size", &lazy<U32x2, &parse_u16x2, &motilog::format_value_debug<U32x2>>},
    {0xE406, G::Imager, unknown_key(), "Imager i32", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE407, G::Imager, K::PixelPitch, "Pixel pitch", &lazy<U32x2, &parse_i16x2, &motilog::format_value_debug<U32x2>>},
    {0xE408, G::Imager, unknown_key(), "Crop scaler", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE409, G::Imager, K::CaptureAreaOrigin, "Sensor crop origin", &lazy<F32x2, &parse_u32x2_as_f32, &motilog::format_value_debug<F32x2>>},
    {0xE40A, G::Imager, K::CaptureAreaSize, "Sensor crop size", &lazy<F32x2, &parse_u32x2_as_f32, &motilog::format_value_debug<F32x2>>},
    {0xE40B, G::Imager, unknown_key(), "Imager i32", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE40C, G::Imager, K::FirstFrameTimestamp, "First frame timestamp", &lazy<double, &parse_i32_thousandths, &format_milliseconds>},
    {0xE40D, G::Imager, K::ExposureTime, "Exposure time", &lazy<double, &parse_i32_thousandths, &format_milliseconds>},
    {0xE40E, G::Imager, K::FrameReadoutTime, "Frame readout time", &lazy<double, &parse_i32_thousandths, &format_milliseconds>},
    {0xE40F, G::IBIS, K::Data, "IBIS TimeOffset table 1", &lazy<std::vector<TimeVector3<std::int32_t>>, &parse_ibis_offset_table_1, &motilog::format_value_debug<std::vector<TimeVector3<std::int32_t>>>>},
    {0xE410, G::LensOSS, unknown_key(), "Lens OSS position/rotation 3xi32", &lazy<std::string, &parse_triple_text<std::int32_t>, &motilog::format_value_display<std::string>>},
    {0xE411, G::LensOSS, unknown_key(), "Lens OSS position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE412, G::LensOSS, unknown_key(), "Lens OSS position/rotation i32", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE413, G::LensOSS, unknown_key(), "Lens OSS position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE414, G::LensOSS, unknown_key(), "Lens OSS position/rotation 3xi16", &lazy<std::string, &parse_triple_text<std::int16_t>, &motilog::format_value_display<std::string>>},
    {0xE415, G::LensOSS, unknown_key(), "Lens OSS i32", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE416, G::LensOSS, K::Data, "Lens OSS TimeOffset table", &lazy<std::vector<TimeVector3<std::int32_t>>, &parse_oss_offset_table, &motilog::format_value_debug<std::vector<TimeVector3<std::int32_t>>>>},
    {0xE420, custom_group("LensDistortion"), K::Enabled, "LensDistortion bool", &lazy<bool, &parse_bool, &motilog::format_value_display<bool>>},
    {0xE421, custom_group("LensDistortion"), K::Data, "LensDistortion Table", &lazy<Json, &parse_lens_distortion, &format_json>},
    {0xE422, custom_group("FocalPlaneDistortion"), K::Enabled, "FocalPlaneDistortion bool", &lazy<bool, &parse_bool, &motilog::format_value_display<bool>>},
    {0xE423, custom_group("FocalPlaneDistortion"), K::Data, "FocalPlaneDistortion Table", &lazy<Json, &parse_focal_plane_distortion, &format_json>},
    {0xE424, custom_group("MeshCorrection"), K::Enabled, "MeshCorrection::Mesh bool", &lazy<bool, &parse_bool, &motilog::format_value_display<bool>>},
    {0xE425, custom_group("MeshCorrection"), unknown_key(), "MeshCorrection::Mesh i16", &lazy<std::int16_t, &read_i16_bits, &motilog::format_value_display<std::int16_t>>},
    {0xE42F, custom_group("MeshCorrection"), K::Data, "MeshCorrection::Mesh", &lazy<Json, &parse_mesh_correction, &format_json>},
    {0xE430, G::Gyroscope, unknown_key(), "Gyro position/rotation 3xi32", &lazy<Vector3<std::int32_t>, &parse_vector3<std::int32_t>, &format_triple<std::int32_t>>},
    {0xE431, G::Gyroscope, unknown_key(), "Gyro position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE432, G::Gyroscope, unknown_key(), "Gyro position/rotation i32", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE433, G::Gyroscope, unknown_key(), "Gyro position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE434, G::Gyroscope, unknown_key(), "Gyro position/rotation 3xi16", &lazy<Vector3<std::int16_t>, &parse_vector3<std::int16_t>, &format_triple<std::int16_t>>},
    {0xE435, G::Gyroscope, K::Frequency, "Gyroscope frequency", &lazy<std::int32_t, &read_i32_bits, &format_frequency>},
    {0xE436, G::Gyroscope, unknown_key(), "Sampling scaler (1000000)", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE437, G::Gyroscope, K::TimeOffset, "Gyroscope offset", &lazy<double, &parse_i32_thousandths, &format_milliseconds>},
    {0xE438, G::Gyroscope, unknown_key(), "Gyroscope is radians", &lazy<bool, &parse_bool, &motilog::format_value_display<bool>>},
    {0xE439, G::Gyroscope, K::Scale, "Gyroscope scale", &lazy<float, &read_f32_bits, &motilog::format_value_display<float>>},
    {0xE43A, G::Gyroscope, K::Orientation, "Gyroscope orientation", &lazy<std::string, &parse_imu_orientation, &motilog::format_value_display<std::string>>},
    {0xE43B, G::Gyroscope, K::Data, "Gyroscope data", &lazy<std::vector<Vector3<std::int16_t>>, &parse_gyro_samples, &motilog::format_value_debug<std::vector<Vector3<std::int16_t>>>>},
    {0xE440, G::Accelerometer, unknown_key(), "Accelerometer position/rotation 3xi32", &lazy<Vector3<std::int32_t>, &parse_vector3<std::int32_t>, &format_triple<std::int32_t>>},
    {0xE441, G::Accelerometer, unknown_key(), "Accelerometer position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE442, G::Accelerometer, unknown_key(), "Accelerometer position/rotation i32", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE443, G::Accelerometer, unknown_key(), "Accelerometer position/rotation u8", &lazy<std::uint8_t, &motilog::read_u8, &motilog::format_value_display<std::uint8_t>>},
    {0xE444, G::Accelerometer, unknown_key(), "Accelerometer position/rotation 3xi16", &lazy<Vector3<std::int16_t>, &parse_vector3<std::int16_t>, &format_triple<std::int16_t>>},
    {0xE445, G::Accelerometer, K::Frequency, "Accelerometer frequency", &lazy<std::int32_t, &read_i32_bits, &format_frequency>},
    {0xE446, G::Accelerometer, unknown_key(), "Sampling scaler (1000000)", &lazy<std::int32_t, &read_i32_bits, &motilog::format_value_display<std::int32_t>>},
    {0xE447, G::Accelerometer, K::TimeOffset, "Accelerometer offset", &lazy<double, &parse_i32_thousandths, &format_milliseconds>},
    {0xE448, G::Accelerometer, unknown_key(), "Accelerometer is m/s²", &lazy<bool, &parse_bool, &motilog::format_value_display<bool>>},
    {0xE449, G::Accelerometer, K::Scale, "Accelerometer scale", &lazy<float, &read_f32_bits, &motilog::format_value_display<float>>},
    {0xE44A, G::Accelerometer, K::Orientation, "Accelerometer orientation", &lazy<std::string, &parse_imu_orientation, &motilog::format_value_display<std::string>>},
    {0xE44B, G::Accelerometer, K::Data, "Accelerometer data", &lazy<std::vector<Vector3<std::int16_t>>, &parse_accel_samples, &motilog::format_value_debug<std::vector<Vector3<std::int16_t>>>>},
    {0xE450, G::IBIS, K::Data2, "IBIS TimeOffset table 2", &lazy<std::vector<TimeVector3<std::int32_t>>, &parse_ibis_offset_table_2, &motilog::format_value_debug<std::vector<TimeVector3<std::int32_t>>>>},
    {0xF010, unknown_group(0xF000), unknown_key(), "Large unknown", &raw_value},
    {0xF020, unknown_group(0xF000), unknown_key(), "Large unknown", &raw_value},
};
// clang-format on

static_assert(std::size(kTable) == 143);
// The binary search in `rtmd_tag_table` is only right on a sorted table, and a row in the wrong
// place would make some tags look unknown; this turns that mistake into a compile error. Equal
// neighbours count as sorted, so keeping tags unique is left to whoever adds a row: of two rows
// with one tag, the search would give the first. A new row also has to raise the count in the
// assertion above.
static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const Entry& a, const Entry& b) { return a.tag < b.tag; }));

}  // namespace

// Always yields a description, never an error: a tag without a row is kept under its number, with
// its bytes, so no metadata is lost for being unfamiliar. The length of `value` is not compared
// with what the row's type needs; that is left to the parser when the value is first read. The
// caller sets `native_id`, because the result does not carry the tag in that field.
TagDescription rtmd_tag_table(std::uint16_t tag, std::span<const std::uint8_t> value) {
    // Finds the first row whose tag is not below `tag`, in about eight comparisons for 143 rows.
    // The comparison takes a row on the left and a bare number on the right, so no dummy row has
    // to be built for the search.
    const auto* found = std::lower_bound(std::begin(kTable), std::end(kTable), tag,
                                         [](const Entry& entry, std::uint16_t t) { return entry.tag < t; });
    // The search gives a place, not a match. For 0x8508, which has no row, it stops at 0x8509, and
    // the second test rejects that; for a tag above 0xF020 it gives the end of the table. The end
    // test has to come first, as there is no row to read there.
    if (found == std::end(kTable) || found->tag != tag)
        return TagDescription{TagGroup::unknown_group(0), TagKey::unknown(tag), std::nullopt, "Unknown",
                              raw_value(value)};
    // For tag 0x810B with the bytes 03 20 this gives the Exposure group, the key `ISOValue` and a
    // value that holds the two bytes and reads as 800 later. The tag is passed to the key's `make`
    // for the sake of the rows with an unknown key.
    return TagDescription{found->group.make(), found->key.make(tag), std::nullopt, found->description,
                          found->value(value)};
}

// Counts rows, not the tags a block may hold: 0x8300, the nested set, has no row because the pack
// walk opens it itself and looks up only the packs inside.
std::size_t rtmd_tag_count() { return std::size(kTable); }

// The cursor is passed on by reference, so what `read_half` consumes is consumed for the caller
// too, and its error comes back unchanged.
IoResult<float> read_f16(ByteCursor& cursor) { return read_half(cursor); }

}  // namespace motilog::sony::rtmd_tags
