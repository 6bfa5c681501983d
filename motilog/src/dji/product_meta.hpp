#pragma once
// The messages of the DJI metadata track: every track sample is one `ProductMeta` in the
// protocol-buffer wire format, read with proto3 rules (absent scalars are zero, absent
// sub-messages are not present, repeated sub-messages merge). The field names are the
// camera's own, `coeffients` included.
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace motilog::dji {

struct ClipMetaHeader {
    std::string proto_file_name;
    std::string library_proto_version;
    std::string product_proto_version;
    std::string product_sn;
    std::string product_firmware_version;
    std::int32_t meta_encryption_type = 0;
    std::int32_t meta_compression_type = 0;
    std::uint64_t clip_timestamp = 0;
    std::string product_name;

    bool operator==(const ClipMetaHeader&) const = default;
};

struct ClipStreamsMeta {
    std::uint32_t video_stream_num = 0;
    std::uint32_t audio_stream_num = 0;

    bool operator==(const ClipStreamsMeta&) const = default;
};

struct LensDistortionCoefficients {
    std::vector<float> coeffients;

    bool operator==(const LensDistortionCoefficients&) const = default;
};

struct SensorFrameReadOutTime {
    std::uint64_t readout_time = 0;  // nanoseconds

    bool operator==(const SensorFrameReadOutTime&) const = default;
};

struct SensorReadDirection {
    std::int32_t direction = 0;

    bool operator==(const SensorReadDirection&) const = default;
};

struct DigitalFocalLength {
    float focal_length = 0.0f;  // pixels

    bool operator==(const DigitalFocalLength&) const = default;
};

struct EisStatus {
    std::int32_t status = 0;

    bool operator==(const EisStatus&) const = default;
};

struct ImuSamplingRate {
    std::uint32_t imu_sampling_rate = 0;

    bool operator==(const ImuSamplingRate&) const = default;
};

struct SensorFrameRate {
    float sensor_frame_rate = 0.0f;  // frames per second

    bool operator==(const SensorFrameRate&) const = default;
};

struct ClipMeta {
    std::optional<ClipMetaHeader> clip_meta_header;
    std::optional<ClipStreamsMeta> clip_streams_meta;
    std::optional<LensDistortionCoefficients> distortion_coefficients;
    std::optional<SensorFrameReadOutTime> sensor_readout_time;
    std::optional<SensorReadDirection> sensor_read_direction;
    std::optional<DigitalFocalLength> digital_focal_length;
    std::optional<EisStatus> eis_status;
    std::optional<ImuSamplingRate> imu_sampling_rate;
    std::optional<SensorFrameRate> sensor_fps;

    bool operator==(const ClipMeta&) const = default;
};

struct StreamMetaHeader {
    std::uint32_t stream_id = 0;
    std::uint32_t stream_type = 0;
    std::string stream_name;
};

struct VideoStreamMeta {
    std::uint32_t resolution_width = 0;
    std::uint32_t resolution_height = 0;
    float framerate = 0.0f;  // frames per second
    std::uint32_t bit_depth = 0;
    std::uint32_t bit_format = 0;
    std::uint32_t video_stream_type = 0;
    std::uint32_t video_codec_type = 0;
};

struct StreamMeta {
    std::optional<StreamMetaHeader> stream_meta_header;
    std::optional<VideoStreamMeta> video_stream_meta;
};

struct FrameMetaHeader {
    std::uint64_t frame_seq_num = 0;
    std::uint64_t frame_timestamp = 0;  // microseconds
    std::uint32_t stream_id = 0;
    bool check_code_enable = false;
    std::uint32_t check_code_type = 0;
    std::uint64_t check_code = 0;
};

struct MetaHeaderOfDevice {
    std::uint32_t device_id = 0;
    std::uint32_t device_type = 0;
    std::uint32_t device_sub_type = 0;
    std::string device_name;
    float device_frequency = 0.0f;
    std::uint64_t device_timestamp = 0;
};

struct ExposureIndex {
    float exposure_index = 0.0f;
};
struct Iso {
    float iso = 0.0f;
};
struct ExposureTime {
    std::vector<std::uint32_t> exposure_time;
};
struct DigitalZoomRatio {
    float digital_zoom_ratio = 0.0f;
};
struct WhiteBalanceCct {
    std::uint32_t white_balance_cct = 0;
};
struct Orientation {
    std::uint32_t orientation = 0;
};

struct FrameMetaOfCamera {
    std::optional<MetaHeaderOfDevice> camera_dev_header;
    std::optional<ExposureIndex> exposure_index;
    std::optional<Iso> iso;
    std::optional<ExposureTime> exposure_time;
    std::optional<DigitalZoomRatio> digital_zoom_ratio;
    std::optional<WhiteBalanceCct> white_balance_cct;
    std::optional<Orientation> orientation;
};

// Components in the order w, x, y, z.
struct Quaternion {
    float quaternion_w = 0.0f;
    float quaternion_x = 0.0f;
    float quaternion_y = 0.0f;
    float quaternion_z = 0.0f;
};

struct DeviceAttitude {
    std::uint32_t timestamp = 0;
    std::uint32_t vsync = 0;
    std::vector<Quaternion> attitude;
    float offset = 0.0f;  // in attitude samples
};

struct FrameMetaOfImu {
    std::optional<MetaHeaderOfDevice> imu_dev_header;
    std::optional<DeviceAttitude> imu_attitude_after_fusion;
};

struct FrameMeta {
    std::optional<FrameMetaHeader> frame_meta_header;
    std::optional<FrameMetaOfCamera> camera_frame_meta;
    std::optional<FrameMetaOfImu> imu_frame_meta;
};

// What went wrong and where: the (message, field) pairs of the known fields that enclose
// the failure, innermost first.
struct DecodeError {
    std::string description;
    std::vector<std::pair<std::string_view, std::string_view>> context;

    // DecodeError { description: "…", stack: [("ClipMetaHeader", "product_sn"), …] }
    std::string debug_text() const;
};

struct ProductMeta {
    std::optional<ClipMeta> clip_meta;
    std::optional<StreamMeta> stream_meta;
    std::optional<FrameMeta> frame_meta;

    // One track sample, exactly as stored; nothing partial on a failure.
    static vbase::Result<ProductMeta, DecodeError> decode(std::span<const std::uint8_t> bytes);
};

// The clip metadata as a JSON object of its nine sub-messages in field order, each null when
// absent; single-precision numbers widened, a non-finite one as null. It does not fail.
vbase::Json meta_to_json(const ClipMeta& clip);

}  // namespace motilog::dji
