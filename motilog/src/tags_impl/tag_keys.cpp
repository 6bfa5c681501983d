/*
 * Supplies names, ordering, equality and debug text for TagGroup and TagKey through two shared
 * templates, compare and debug. The templates do not know which variants carry a payload; the
 * small predicates tell them, so a new variant with a number or text must be entered there as well
 * as given a factory. Names are looked up by enumerator number.
 */
#include "motilog/tags_impl/tag_keys.hpp"

#include "motilog/tags_impl/debug_text.hpp"

#include <array>

namespace motilog::tags_impl {

namespace {

// The position is the enumerator's number, so "GPS" at index 5 belongs to TagGroup::GPS. A new
// group needs its name at the matching place and a larger array size.
constexpr std::array<std::string_view, 21> kGroupNames = {
    "Default", "Exposure", "Autofocus", "Colors", "Lens", "GPS", "Gyroscope", "Accelerometer", "Magnetometer",
    "Quaternion", "Position3D", "IBIS", "Imager", "LensOSS", "GravityVector", "CameraOrientation",
    "ImageOrientation", "Cooke", "UnknownGroup", "Custom", "Any",
};

// Follows the order of TagKey::Kind in the same way: index 5 is FocalLength.
constexpr std::array<std::string_view, 69> kKeyNames = {
    "Metadata", "IrisFStop", "IrisTStop", "FocusDistance", "MacroEnabled", "FocalLength", "LensZoom35mm",
    "LensZoomNative", "OpticalZoomPercent", "LensAttributes", "IrisRingPosition", "FocusRingPosition",
    "ZoomRingPosition", "ColorPrimaries", "CodingEquation", "CaptureGammaEquation", "AutoExposureMode",
    "AutoFocusMode", "ColorCorrectionSetting", "NDFilterSetting", "SensorWidth", "SensorHeight", "FrameRate",
    "SensorReadoutMode", "ShutterAngle", "ShutterSpeed", "ISOValue", "AutoWBMode", "WhiteBalance",
    "MasterBlackLevel", "KneePoint", "KneeSlope", "LuminanceDynamicRange", "CameraAttributes", "ColorMatrix",
    "GroupIdentifier", "ImageStabilizer", "CaptureTimestamp", "FirstFrameTimestamp", "FrameReadoutTime",
    "ExposureTime", "TimeOffset", "SensorSizePixels", "PixelPitch", "CaptureAreaOrigin", "CaptureAreaSize",
    "Shading", "Distortion", "Name", "DisplayName", "Enabled", "Data", "Data2", "Unit", "Matrix", "Temperature",
    "Scale", "Frequency", "TimestampMs", "TimestampUs", "Offset", "Count", "Orientation", "OrientationIn",
    "OrientationOut", "Unknown", "File", "Custom", "Any",
};

// Counts from Any, which therefore has to remain the last enumerator. This compares sizes only;
// the order of the names is up to whoever edits the lists.
static_assert(kGroupNames.size() == TagGroup::Any + 1);
static_assert(kKeyNames.size() == TagKey::Any + 1);

// Same variant first; then the payload that the variant carries, if any.
template <typename T>
std::strong_ordering compare(const T& a, const T& b, bool numbered, bool texted) {
    if (a.kind() != b.kind()) return a.kind() <=> b.kind();
    // The kinds are equal from here on, so flags worked out from a hold for b too. Numbers compare
    // as numbers: UnknownGroup(2) comes before UnknownGroup(10), which a comparison of their texts
    // would reverse.
    if (numbered) return a.number() <=> b.number();
    // char_traits<char> compares bytes as unsigned, so capitals sort before small letters
    // and a prefix before its extensions.
    if (texted) return a.text().compare(b.text()) <=> 0;
    // Variants without a payload are equal as soon as their kinds are; number and text are not
    // looked at.
    return std::strong_ordering::equal;
}

// The predicates never set both flags for one value, so at most one pair of parentheses follows
// the name. A variant without a payload prints as the bare name.
template <typename T>
std::string debug(const T& value, bool numbered, bool texted) {
    std::string out(T::variant_name(value.kind()));
    if (numbered) out += "(" + std::to_string(value.number()) + ")";
    if (texted) {
        out += '(';
        append_debug_text(out, value.text());
        out += ')';
    }
    return out;
}

bool group_numbered(const TagGroup& g) { return g.kind() == TagGroup::UnknownGroup; }
bool group_texted(const TagGroup& g) { return g.kind() == TagGroup::Custom; }
bool key_numbered(const TagKey& k) { return k.kind() == TagKey::Unknown; }
// Two variants carry text, yet a File and a Custom with the same text stay different because the
// kind is compared first.
bool key_texted(const TagKey& k) { return k.kind() == TagKey::File || k.kind() == TagKey::Custom; }

}  // namespace

// The constructor leaves the number at 0, so TagGroup(UnknownGroup) and unknown_group(0) are
// equal.
TagGroup TagGroup::unknown_group(std::uint32_t number) {
    TagGroup out(UnknownGroup);
    out.number_ = number;
    return out;
}

TagGroup TagGroup::custom(std::string text) {
    TagGroup out(Custom);
    out.text_ = std::move(text);
    return out;
}

// A hand-written <=> does not bring == with it. Deriving it from the ordering keeps the two in
// agreement.
bool operator==(const TagGroup& a, const TagGroup& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const TagGroup& a, const TagGroup& b) {
    return compare(a, b, group_numbered(a), group_texted(a));
}

std::string TagGroup::debug_text() const { return debug(*this, group_numbered(*this), group_texted(*this)); }

// at() throws std::out_of_range for a number beyond Any, which a cast could produce.
std::string_view TagGroup::variant_name(Kind kind) { return kGroupNames.at(kind); }

TagKey TagKey::unknown(std::uint32_t number) {
    TagKey out(Unknown);
    out.number_ = number;
    return out;
}

TagKey TagKey::file(std::string text) {
    TagKey out(File);
    out.text_ = std::move(text);
    return out;
}

TagKey TagKey::custom(std::string text) {
    TagKey out(Custom);
    out.text_ = std::move(text);
    return out;
}

bool operator==(const TagKey& a, const TagKey& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const TagKey& a, const TagKey& b) {
    return compare(a, b, key_numbered(a), key_texted(a));
}

std::string TagKey::debug_text() const { return debug(*this, key_numbered(*this), key_texted(*this)); }

std::string_view TagKey::variant_name(Kind kind) { return kKeyNames.at(kind); }

}  // namespace motilog::tags_impl
