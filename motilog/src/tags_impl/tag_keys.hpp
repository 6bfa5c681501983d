#pragma once
// Which group and which key a tag is filed under. Both are ordered by their declaration
// number first; payloads order within their variant (numbers unsigned, texts byte by byte),
// so `Default` … `Cooke` come first, then every `UnknownGroup` by number, then every
// `Custom` by text, then `Any`. `Any` is an ordinary value, not a wildcard.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace motilog::tags_impl {

class TagGroup {
public:
    enum Kind : std::uint8_t {
        Default, Exposure, Autofocus, Colors, Lens, GPS, Gyroscope, Accelerometer, Magnetometer, Quaternion,
        Position3D, IBIS, Imager, LensOSS, GravityVector, CameraOrientation, ImageOrientation, Cooke,
        UnknownGroup,  // payload: a number the reader chose for items it cannot place
        Custom,        // payload: text
        Any,
    };

    TagGroup(Kind kind) : kind_(kind) {}  // NOLINT: groups are written as TagGroup::Gyroscope
    static TagGroup unknown_group(std::uint32_t number);
    static TagGroup custom(std::string text);

    Kind kind() const { return kind_; }
    std::uint32_t number() const { return number_; }
    const std::string& text() const { return text_; }

    friend bool operator==(const TagGroup& a, const TagGroup& b);
    friend std::strong_ordering operator<=>(const TagGroup& a, const TagGroup& b);

    // The variant name, with its payload in parentheses: UnknownGroup(10), Custom("b").
    std::string debug_text() const;
    static std::string_view variant_name(Kind kind);

private:
    Kind kind_;
    std::uint32_t number_ = 0;
    std::string text_;
};

class TagKey {
public:
    enum Kind : std::uint8_t {
        Metadata, IrisFStop, IrisTStop, FocusDistance, MacroEnabled, FocalLength, LensZoom35mm, LensZoomNative,
        OpticalZoomPercent, LensAttributes, IrisRingPosition, FocusRingPosition, ZoomRingPosition, ColorPrimaries,
        CodingEquation, CaptureGammaEquation, AutoExposureMode, AutoFocusMode, ColorCorrectionSetting,
        NDFilterSetting, SensorWidth, SensorHeight, FrameRate, SensorReadoutMode, ShutterAngle, ShutterSpeed,
        ISOValue, AutoWBMode, WhiteBalance, MasterBlackLevel, KneePoint, KneeSlope, LuminanceDynamicRange,
        CameraAttributes, ColorMatrix, GroupIdentifier, ImageStabilizer, CaptureTimestamp, FirstFrameTimestamp,
        FrameReadoutTime, ExposureTime, TimeOffset, SensorSizePixels, PixelPitch, CaptureAreaOrigin,
        CaptureAreaSize, Shading, Distortion, Name, DisplayName, Enabled, Data, Data2, Unit, Matrix, Temperature,
        Scale, Frequency, TimestampMs, TimestampUs, Offset, Count, Orientation, OrientationIn, OrientationOut,
        Unknown,  // payload: a number, such as the format's own tag number
        File,     // payload: text
        Custom,   // payload: text
        Any,
    };

    TagKey(Kind kind) : kind_(kind) {}  // NOLINT: keys are written as TagKey::Data
    static TagKey unknown(std::uint32_t number);
    static TagKey file(std::string text);
    static TagKey custom(std::string text);

    Kind kind() const { return kind_; }
    std::uint32_t number() const { return number_; }
    const std::string& text() const { return text_; }

    friend bool operator==(const TagKey& a, const TagKey& b);
    friend std::strong_ordering operator<=>(const TagKey& a, const TagKey& b);

    std::string debug_text() const;
    static std::string_view variant_name(Kind kind);

private:
    Kind kind_;
    std::uint32_t number_ = 0;
    std::string text_;
};

}  // namespace motilog::tags_impl
