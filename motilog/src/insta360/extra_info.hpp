#pragma once
// The camera-settings message of an Insta360 trailer (record 1), `ExtraMetadata`, decoded
// with plain protocol-buffer merge rules, and its JSON form: the object of the clip's
// "Extra metadata" tag, which every later consumer reads instead of the message.
#include "motilog/io.hpp"
#include "motilog/util/protobuf_schema.hpp"
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog::insta360 {

using util::protobuf::Bytes;

struct ExtraUserOptions {
    std::string filter;
    std::string befilter;
    Bytes euler;
    bool rm_purple = false;
    std::uint32_t gyro_calibrate_mode = 0;
    bool euler_enable = false;
    std::int32_t logo_type = 0;  // enumerations hold any number, named or not
    std::string adjust_filters;
    std::string lut_filter;
    std::vector<std::int32_t> offset_convert_states;
};

struct Vector2 {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct GyroIndex {
    std::int32_t index = 0;
    std::int64_t timestamp = 0;
};

struct FileGroupInfo {
    std::int32_t type = 0;
    std::uint32_t index = 0;
    std::string identify;
    std::uint32_t total = 0;
};

struct WindowCropInfo {
    std::uint32_t src_width = 0;
    std::uint32_t src_height = 0;
    std::uint32_t dst_width = 0;
    std::uint32_t dst_height = 0;
};

struct GyroConfigInfo {
    std::uint32_t acc_range = 0;
    std::uint32_t gyro_range = 0;
};

// The fields in number order, 1 to 65; the names are the camera's, misspellings included.
struct ExtraMetadata {
    std::string serial_number;
    std::string camera_type;
    std::string fw_version;
    std::string file_type;
    std::string offset;
    std::string ip;
    std::uint64_t creation_time = 0;
    std::uint64_t export_time = 0;
    std::uint64_t file_size = 0;
    std::uint32_t total_time = 0;
    Bytes gps;
    Bytes orientation;
    std::optional<ExtraUserOptions> user_options;
    Bytes gyro;
    std::int32_t hdr_state = 0;
    std::string hdr_identifier;
    std::string original_offset;
    std::int32_t trigger_source = 0;
    std::optional<Vector2> dimension;
    std::int32_t frame_rate = 0;
    std::optional<Vector2> image_translate;
    std::string gamma_mode;
    std::optional<GyroIndex> thumbnail_gyro_index;
    std::int64_t first_frame_timestamp = 0;
    double rolling_shutter_time = 0.0;
    std::optional<FileGroupInfo> file_group_info;
    std::optional<WindowCropInfo> window_crop_info;
    double gyro_timestamp = 0.0;
    bool is_has_gyro_timestamp = false;
    std::uint32_t timelapse_interval = 0;
    Bytes gyro_calib;
    std::int32_t evo_status_mode = 0;
    std::string evo_status_id;
    std::string original_offset_3d;
    std::vector<std::int32_t> gps_sources;
    std::int64_t first_gps_timestamp = 0;
    Bytes orientation_calib;
    bool is_collected = false;
    std::uint64_t recycle_time = 0;
    std::uint32_t total_frames = 0;
    bool is_selfie = false;
    bool is_flowstate_online = false;
    bool is_dewarp = false;
    std::optional<Vector2> resolution_size;
    std::int32_t battery_type = 0;
    std::int32_t cam_posture = 0;
    std::int32_t fov_type = 0;
    double distance = 0.0;
    double fov = 0.0;
    std::int32_t gyro_filter_type = 0;
    std::int32_t gyro_type = 0;
    std::int32_t media_data_rotate_angel = 0;
    std::string offset_v2;
    std::string offset_v3;
    std::string original_offset_v2;
    std::string original_offset_v3;
    std::int32_t focus_sensor = 0;
    std::int32_t expect_output_type = 0;
    bool timelapse_interval_in_millisecond = false;
    std::vector<float> photo_rot;
    std::int32_t audio_mode = 0;
    bool is_raw_gyro = false;
    std::int32_t raw_capture_type = 0;
    std::int32_t pts_type = 0;
    std::optional<GyroConfigInfo> gyro_cfg_info;
};

using util::protobuf::SchemaError;

// The message of a record-1 payload, merged into the all-default message; an empty payload
// gives that message. Nothing partial comes back on a failure.
vbase::Result<ExtraMetadata, SchemaError> decode_insta360_extra_metadata(std::span<const std::uint8_t> payload);

// The 65 keys in field order, enumerations by name, bytes as hex, and the calibration and
// offset fields replaced by their numbers where those parse. Fails only as "Serialize error".
IoResult<vbase::Json> extra_metadata_to_json(const ExtraMetadata& message);

// Lower-case hex, two digits a byte, no separator.
std::string bytes_to_hex(std::span<const std::uint8_t> bytes);

// {"numbers": six f64 of bytes 0-47, "unix_timestamp": u64 of bytes 48-55}; at least 56 bytes.
IoResult<vbase::Json> parse_gyro_calib(std::span<const std::uint8_t> bytes);
// {"numbers": six f64 of bytes 8-55, "timestamp": u64 of bytes 0-7}; at least 56 bytes.
IoResult<vbase::Json> parse_gyro_field(std::span<const std::uint8_t> bytes);
// The '_'-separated decimal numbers of a text, every piece (empty ones too) a number.
IoResult<vbase::Json> parse_offset_string(std::string_view text);

// The compact JSON text of the Metadata tag.
std::string metadata_json_text(const vbase::Json& value);

}  // namespace motilog::insta360
