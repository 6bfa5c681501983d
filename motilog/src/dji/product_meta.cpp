/*
 * Turns the bytes of one metadata-track sample into a `ProductMeta` tree and renders clip metadata
 * as JSON. `ProductMeta::decode` calls the outermost `merge`. Each `merge` passes its body to
 * `each_field` with a callback that maps field numbers to members, and `read` re-enters the
 * `merge` of a nested message, so the call depth follows the message nesting. A `Failure` holding
 * no value means success; otherwise it carries the description and the enclosing (message, field)
 * pairs, which `decode` moves into a `DecodeError`. `meta_to_json` is a separate pass over an
 * already decoded `ClipMeta`. No state is kept between calls.
 */
#include "motilog/dji/product_meta.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/util/protobuf_schema.hpp"

#include <cmath>

namespace motilog::dji {

using util::protobuf::each_field;
using util::protobuf::Failure;
using util::protobuf::Field;
using util::protobuf::read;

// Every message merges its fields into itself; the shared nested-message readers find these
// by argument-dependent lookup.
Failure merge(ClipMetaHeader& m, std::span<const std::uint8_t> body);
// That lookup searches the namespace of the message type, so these functions must stay directly in
// `motilog::dji` beside the structs. Moved into an unnamed namespace they would no longer be found
// that way.
Failure merge(ClipStreamsMeta& m, std::span<const std::uint8_t> body);
Failure merge(LensDistortionCoefficients& m, std::span<const std::uint8_t> body);
Failure merge(SensorFrameReadOutTime& m, std::span<const std::uint8_t> body);
Failure merge(SensorReadDirection& m, std::span<const std::uint8_t> body);
Failure merge(DigitalFocalLength& m, std::span<const std::uint8_t> body);
Failure merge(EisStatus& m, std::span<const std::uint8_t> body);
Failure merge(ImuSamplingRate& m, std::span<const std::uint8_t> body);
Failure merge(SensorFrameRate& m, std::span<const std::uint8_t> body);
Failure merge(ClipMeta& m, std::span<const std::uint8_t> body);
Failure merge(StreamMetaHeader& m, std::span<const std::uint8_t> body);
Failure merge(VideoStreamMeta& m, std::span<const std::uint8_t> body);
Failure merge(StreamMeta& m, std::span<const std::uint8_t> body);
Failure merge(FrameMetaHeader& m, std::span<const std::uint8_t> body);
Failure merge(MetaHeaderOfDevice& m, std::span<const std::uint8_t> body);
Failure merge(ExposureIndex& m, std::span<const std::uint8_t> body);
Failure merge(Iso& m, std::span<const std::uint8_t> body);
Failure merge(ExposureTime& m, std::span<const std::uint8_t> body);
Failure merge(DigitalZoomRatio& m, std::span<const std::uint8_t> body);
Failure merge(WhiteBalanceCct& m, std::span<const std::uint8_t> body);
Failure merge(Orientation& m, std::span<const std::uint8_t> body);
Failure merge(FrameMetaOfCamera& m, std::span<const std::uint8_t> body);
Failure merge(Quaternion& m, std::span<const std::uint8_t> body);
Failure merge(DeviceAttitude& m, std::span<const std::uint8_t> body);
Failure merge(FrameMetaOfImu& m, std::span<const std::uint8_t> body);
Failure merge(FrameMeta& m, std::span<const std::uint8_t> body);
Failure merge(ProductMeta& m, std::span<const std::uint8_t> body);

// Field numbers that a message's table does not list fall through to the default and are
// skipped, whatever their wire type.
#define FIELD(number, name) \
    case number:            \
        return read(f, {kMessage, #name}, m.name)

// The pattern of the table-driven messages: one `FIELD` line ties a wire number to a member. The
// numbers are the stored format, so they must not be renumbered, and two lines with the same
// number in one switch do not compile. Lines may be reordered freely, since the switch picks by
// number.
Failure merge(ClipMetaHeader& m, std::span<const std::uint8_t> body) {
    // `FIELD` expands to code that uses the names `kMessage`, `f` and `m`, so every function using
    // it must provide all three. The text is static because `DecodeError` keeps string views of
    // message names, which outlive this call.
    static constexpr std::string_view kMessage = "ClipMetaHeader";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, proto_file_name);
            FIELD(2, library_proto_version);
            FIELD(3, product_proto_version);
            // Number 4 has no line here, so a field 4 is skipped; the following numbers must not
            // be closed up to fill the gap.
            FIELD(5, product_sn);
            FIELD(6, product_firmware_version);
            FIELD(7, meta_encryption_type);
            FIELD(8, meta_compression_type);
            FIELD(9, clip_timestamp);
            FIELD(10, product_name);
            default: return std::nullopt;
        }
    });
}

Failure merge(ClipStreamsMeta& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "ClipStreamsMeta";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, video_stream_num);
            FIELD(2, audio_stream_num);
            default: return std::nullopt;
        }
    });
}

// The messages of a single field 1.
#define SINGLE_FIELD_MESSAGE(type, name)                                   \
    Failure merge(type& m, std::span<const std::uint8_t> body) {           \
        static constexpr std::string_view kMessage = #type;                \
        return each_field(body, [&](const Field& f) -> Failure {           \
            if (f.number == 1) return read(f, {kMessage, #name}, m.name);  \
            return std::nullopt;                                           \
        });                                                                \
    }

// The first argument is both the struct and the message name in error text, the second both the
// member and the field name. Renaming `coeffients` therefore changes the reported text as well as
// the code.
SINGLE_FIELD_MESSAGE(LensDistortionCoefficients, coeffients)
SINGLE_FIELD_MESSAGE(SensorFrameReadOutTime, readout_time)
SINGLE_FIELD_MESSAGE(SensorReadDirection, direction)
SINGLE_FIELD_MESSAGE(DigitalFocalLength, focal_length)
SINGLE_FIELD_MESSAGE(EisStatus, status)
SINGLE_FIELD_MESSAGE(ImuSamplingRate, imu_sampling_rate)
SINGLE_FIELD_MESSAGE(SensorFrameRate, sensor_frame_rate)
SINGLE_FIELD_MESSAGE(ExposureIndex, exposure_index)
SINGLE_FIELD_MESSAGE(Iso, iso)
SINGLE_FIELD_MESSAGE(ExposureTime, exposure_time)
SINGLE_FIELD_MESSAGE(DigitalZoomRatio, digital_zoom_ratio)
SINGLE_FIELD_MESSAGE(WhiteBalanceCct, white_balance_cct)
SINGLE_FIELD_MESSAGE(Orientation, orientation)

#undef SINGLE_FIELD_MESSAGE

Failure merge(ClipMeta& m, std::span<const std::uint8_t> body) {
    // Filling the caller's object, rather than returning a new one, is what lets repeated
    // sub-messages merge: if one occurrence of field 1 sets `product_sn` and a second sets
    // `product_name`, the header ends up with both.
    static constexpr std::string_view kMessage = "ClipMeta";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, clip_meta_header);
            FIELD(2, clip_streams_meta);
            FIELD(3, distortion_coefficients);
            FIELD(4, sensor_readout_time);
            FIELD(5, sensor_read_direction);
            // Numbers 6 and 7 have no line and are skipped.
            FIELD(8, digital_focal_length);
            FIELD(9, eis_status);
            FIELD(10, imu_sampling_rate);
            FIELD(11, sensor_fps);
            default: return std::nullopt;
        }
    });
}

Failure merge(StreamMetaHeader& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "StreamMetaHeader";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, stream_id);
            FIELD(2, stream_type);
            FIELD(3, stream_name);
            default: return std::nullopt;
        }
    });
}

Failure merge(VideoStreamMeta& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "VideoStreamMeta";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, resolution_width);
            FIELD(2, resolution_height);
            FIELD(3, framerate);
            // Number 4 is skipped, so `bit_depth` follows `framerate` with a jump from 3 to 5.
            FIELD(5, bit_depth);
            FIELD(6, bit_format);
            FIELD(7, video_stream_type);
            FIELD(8, video_codec_type);
            default: return std::nullopt;
        }
    });
}

Failure merge(StreamMeta& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "StreamMeta";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, stream_meta_header);
            // Number 2 is skipped here; the video details are field 3.
            FIELD(3, video_stream_meta);
            default: return std::nullopt;
        }
    });
}

Failure merge(FrameMetaHeader& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "FrameMetaHeader";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, frame_seq_num);
            // Stored in microseconds and kept so, whereas `readout_time` of the clip is in
            // nanoseconds; nothing is converted while decoding.
            FIELD(2, frame_timestamp);
            FIELD(3, stream_id);
            FIELD(4, check_code_enable);
            FIELD(5, check_code_type);
            FIELD(6, check_code);
            default: return std::nullopt;
        }
    });
}

// Shared by the camera and the IMU part of a frame. In an error the next pair outward tells them
// apart: ("FrameMetaOfCamera", "camera_dev_header") or ("FrameMetaOfImu", "imu_dev_header").
Failure merge(MetaHeaderOfDevice& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "MetaHeaderOfDevice";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, device_id);
            FIELD(2, device_type);
            FIELD(3, device_sub_type);
            FIELD(4, device_name);
            FIELD(5, device_frequency);
            FIELD(6, device_timestamp);
            default: return std::nullopt;
        }
    });
}

// The single values sit in messages of their own, so a reader can tell an absent `iso` (no value
// in the optional) from one that is present and zero.
Failure merge(FrameMetaOfCamera& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "FrameMetaOfCamera";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, camera_dev_header);
            FIELD(2, exposure_index);
            FIELD(3, iso);
            FIELD(4, exposure_time);
            FIELD(5, digital_zoom_ratio);
            FIELD(6, white_balance_cct);
            FIELD(7, orientation);
            default: return std::nullopt;
        }
    });
}

// A component missing on the wire stays 0 and is no error: a body with only field 1 = 1.0 gives
// (1, 0, 0, 0), and an empty body gives (0, 0, 0, 0), which is not a rotation. No normalising
// happens here.
Failure merge(Quaternion& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "Quaternion";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, quaternion_w);
            FIELD(2, quaternion_x);
            FIELD(3, quaternion_y);
            FIELD(4, quaternion_z);
            default: return std::nullopt;
        }
    });
}

Failure merge(DeviceAttitude& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "DeviceAttitude";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, timestamp);
            FIELD(2, vsync);
            FIELD(3, attitude);
            // A repeated field: one frame can carry several quaternions, and each occurrence on
            // the wire stands for one element, in order.
            FIELD(4, offset);
            default: return std::nullopt;
        }
    });
}

Failure merge(FrameMetaOfImu& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "FrameMetaOfImu";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, imu_dev_header);
            FIELD(2, imu_attitude_after_fusion);
            default: return std::nullopt;
        }
    });
}

Failure merge(FrameMeta& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "FrameMeta";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, frame_meta_header);
            FIELD(2, camera_frame_meta);
            FIELD(3, imu_frame_meta);
            default: return std::nullopt;
        }
    });
}

// The root of the tree. Each of the three parts is optional, so a sample may carry frame data
// without clip metadata, and callers must test a part before using it.
Failure merge(ProductMeta& m, std::span<const std::uint8_t> body) {
    static constexpr std::string_view kMessage = "ProductMeta";
    return each_field(body, [&](const Field& f) -> Failure {
        switch (f.number) {
            FIELD(1, clip_meta);
            FIELD(2, stream_meta);
            FIELD(3, frame_meta);
            default: return std::nullopt;
        }
    });
}

#undef FIELD

namespace {

// JSON has no notation for NaN or infinity, hence the null. Widening is exact and so shows the
// float's real value: 0.1f becomes 0.10000000149011612.
vbase::Json number(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

// Keeps absent and empty apart: a missing `sensor_readout_time` gives null, while one present
// without its field gives {"readout_time": 0}. `fill` runs only when the message exists, so the
// callbacks need no check of their own.
template <typename M, typename Fn>
vbase::Json object_or_null(const std::optional<M>& message, Fn&& fill) {
    if (!message) return nullptr;
    vbase::Json out = vbase::Json::object();
    fill(out, *message);
    return out;
}

}  // namespace

// The pairs are printed in stored order, innermost first. A failure in the serial field reads
// ("ClipMetaHeader", "product_sn"), ("ClipMeta", "clip_meta_header"), ("ProductMeta",
// "clip_meta"); with no enclosing field the stack prints as [].
std::string DecodeError::debug_text() const {
    std::string out = "DecodeError { description: ";
    tags_impl::append_debug_text(out, description);
    out += ", stack: [";
    for (std::size_t i = 0; i < context.size(); ++i) {
        if (i != 0) out += ", ";
        out += '(';
        tags_impl::append_debug_text(out, context[i].first);
        out += ", ";
        tags_impl::append_debug_text(out, context[i].second);
        out += ')';
    }
    out += "] }";
    return out;
}

vbase::Result<ProductMeta, DecodeError> ProductMeta::decode(std::span<const std::uint8_t> bytes) {
    ProductMeta out;
    // `merge` may have filled part of `out` before it failed; returning the error here drops that
    // part. The failure is local to this statement, so its text and pairs can be moved out.
    if (Failure failure = merge(out, bytes))
        return vbase::err(DecodeError{std::move(failure->description), std::move(failure->context)});
    return out;
}

// The keys are written by hand, unlike the names in decode errors, which come from the members. A
// new clip field therefore needs a member, a `FIELD` line and an entry here; without the entry it
// decodes but never shows in the JSON.
vbase::Json meta_to_json(const ClipMeta& clip) {
    using vbase::Json;
    Json out = Json::object();
    out["clip_meta_header"] = object_or_null(clip.clip_meta_header, [](Json& o, const ClipMetaHeader& m) {
        o["proto_file_name"] = m.proto_file_name;
        o["library_proto_version"] = m.library_proto_version;
        o["product_proto_version"] = m.product_proto_version;
        o["product_sn"] = m.product_sn;
        o["product_firmware_version"] = m.product_firmware_version;
        o["meta_encryption_type"] = m.meta_encryption_type;
        o["meta_compression_type"] = m.meta_compression_type;
        o["clip_timestamp"] = m.clip_timestamp;
        o["product_name"] = m.product_name;
    });
    out["clip_streams_meta"] = object_or_null(clip.clip_streams_meta, [](Json& o, const ClipStreamsMeta& m) {
        o["video_stream_num"] = m.video_stream_num;
        o["audio_stream_num"] = m.audio_stream_num;
    });
    out["distortion_coefficients"] =
        object_or_null(clip.distortion_coefficients, [](Json& o, const LensDistortionCoefficients& m) {
            // A message present without coefficients gives an empty array, not null. Non-finite
            // elements become null in place, so positions hold: {1, NaN, 3} gives [1.0, null,
            // 3.0].
            Json list = Json::array();
            for (const float c : m.coeffients) list.push_back(number(c));
            o["coeffients"] = std::move(list);
        });
    // The integer goes out in nanoseconds as stored: 8 ms appears as 8000000.
    out["sensor_readout_time"] = object_or_null(
        clip.sensor_readout_time, [](Json& o, const SensorFrameReadOutTime& m) { o["readout_time"] = m.readout_time; });
    out["sensor_read_direction"] = object_or_null(
        clip.sensor_read_direction, [](Json& o, const SensorReadDirection& m) { o["direction"] = m.direction; });
    out["digital_focal_length"] = object_or_null(
        clip.digital_focal_length, [](Json& o, const DigitalFocalLength& m) { o["focal_length"] = number(m.focal_length); });
    out["eis_status"] = object_or_null(clip.eis_status, [](Json& o, const EisStatus& m) { o["status"] = m.status; });
    out["imu_sampling_rate"] = object_or_null(
        clip.imu_sampling_rate, [](Json& o, const ImuSamplingRate& m) { o["imu_sampling_rate"] = m.imu_sampling_rate; });
    // The outer key is the field name in `ClipMeta` and the inner one the member of
    // `SensorFrameRate`, so the rate is found under sensor_fps, then sensor_frame_rate.
    out["sensor_fps"] = object_or_null(
        clip.sensor_fps, [](Json& o, const SensorFrameRate& m) { o["sensor_frame_rate"] = number(m.sensor_frame_rate); });
    return out;
}

}  // namespace motilog::dji
