/*
 * Declares the functions that turn a tag's raw bytes into a typed value, and that value into text.
 * Decoders take the caller's ByteCursor by mutable reference and report failure through IoResult.
 * Formatters take a decoded value and return a plain string, so they have no error result to hand
 * back. The two kinds meet at the value type: what a decoder yields has to be the type its
 * formatter accepts.
 */
#pragma once
// The value decoders and formatters of the local-tag table, by the name the table uses.
#include "motilog/io.hpp"
#include "motilog/tags_impl.hpp"
#include "motilog/value_format.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace motilog::sony::rtmd_tags::values {

using tags_impl::F32x2;
using tags_impl::F64x3;
using tags_impl::Json;
using tags_impl::TimeVector3;
using tags_impl::U32x2;
using tags_impl::Uuid;
using tags_impl::Vector3;

IoResult<std::int16_t> read_i16_bits(ByteCursor& cursor);
IoResult<std::int32_t> read_i32_bits(ByteCursor& cursor);
IoResult<float> read_f32_bits(ByteCursor& cursor);
IoResult<float> read_half(ByteCursor& cursor);
IoResult<float> parse_iris_fnumber(ByteCursor& cursor);
IoResult<float> parse_distance_metres(ByteCursor& cursor);
IoResult<float> parse_focal_length_mm(ByteCursor& cursor);
IoResult<float> parse_fraction_percent(ByteCursor& cursor);
// The divisor is a template argument, so parse_u16_scaled<10> and parse_u16_scaled<100> are
// separate functions with the same one-cursor signature. With only the declaration in this header,
// a newly used divisor also needs its instantiation supplied, or linking fails.
template <int Divisor>
IoResult<float> parse_u16_scaled(ByteCursor& cursor);
IoResult<float> parse_shutter_angle(ByteCursor& cursor);
IoResult<double> parse_rational(ByteCursor& cursor);
IoResult<bool> parse_bool_one(ByteCursor& cursor);
IoResult<Json> parse_asc_cdl(ByteCursor& cursor);
IoResult<Json> parse_color_matrix(ByteCursor& cursor);
// The float formatters share one signature, so the compiler accepts any of them for a float value;
// choosing the one with the right unit is up to the caller.
std::string format_f_number(const float& v);
std::string format_t_number(const float& v);
std::string format_metres(const float& v);
std::string format_millimetres(const float& v);
std::string format_percent(const float& v);
// Takes the integer itself; its own name, rather than an overload of format_percent, keeps the
// function's address unambiguous.
std::string format_percent_u16(const std::uint16_t& v);
std::string format_two_decimals_f32(const float& v);
std::string format_two_decimals_f64(const double& v);
std::string format_frame_rate(const double& v);
std::string format_degrees(const float& v);
std::string format_kelvin(const std::uint16_t& v);
std::string format_shutter_speed(const U32x2& v);
std::string format_u32_pair(const U32x2& v);
std::string format_nd_filter(const std::uint16_t& v);
std::string format_json(const Json& v);
std::string format_process_discrimination_code(const std::uint16_t& v);
std::string format_af_sensing_area(const std::uint8_t& v);
std::string format_color_correction_filter(const std::uint8_t& v);
std::string format_readout_mode(const std::uint8_t& v);
std::string format_auto_wb_mode(const std::uint8_t& v);
std::string format_gamma_for_cdl(const std::uint8_t& v);
std::string format_color_primaries(const Uuid& v);
std::string format_coding_equation(const Uuid& v);
std::string format_auto_exposure_mode(const Uuid& v);
std::string format_gamma_label(const Uuid& v);
IoResult<std::string> parse_text(ByteCursor& cursor);
IoResult<U32x2> parse_u32x2(ByteCursor& cursor);
// The result type is the one the four Uuid formatters above accept.
IoResult<Uuid> parse_u32x4(ByteCursor& cursor);
IoResult<bool> parse_bool(ByteCursor& cursor);
IoResult<bool> parse_bool_inverted(ByteCursor& cursor);
IoResult<std::string> parse_gain_setting_type(ByteCursor& cursor);
// T occurs only in the result, so it cannot be deduced and has to be written out, as in
// parse_vector3<float>(cursor).
template <typename T>
IoResult<Vector3<T>> parse_vector3(ByteCursor& cursor);
IoResult<U32x2> parse_u16x2(ByteCursor& cursor);
// The result is the unsigned pair type, so a reader of the value cannot tell from its type that
// the source was signed.
IoResult<U32x2> parse_i16x2(ByteCursor& cursor);
IoResult<F32x2> parse_u32x2_as_f32(ByteCursor& cursor);
IoResult<double> parse_i32_thousandths(ByteCursor& cursor);
template <typename T>
IoResult<std::string> parse_triple_text(ByteCursor& cursor);
IoResult<F64x3> parse_rational_triple(ByteCursor& cursor);
IoResult<std::uint64_t> parse_capture_timestamp(ByteCursor& cursor);
IoResult<std::string> parse_imu_orientation(ByteCursor& cursor);
// Components stay 16-bit integers, so the result type has no room for fractional scaled values.
IoResult<std::vector<Vector3<std::int16_t>>> parse_gyro_samples(ByteCursor& cursor);
IoResult<std::vector<Vector3<std::int16_t>>> parse_accel_samples(ByteCursor& cursor);
IoResult<std::vector<TimeVector3<std::int32_t>>> parse_ibis_offset_table_1(ByteCursor& cursor);
IoResult<std::vector<TimeVector3<std::int32_t>>> parse_ibis_offset_table_2(ByteCursor& cursor);
IoResult<std::vector<TimeVector3<std::int32_t>>> parse_oss_offset_table(ByteCursor& cursor);
IoResult<Json> parse_lens_distortion(ByteCursor& cursor);
IoResult<Json> parse_focal_plane_distortion(ByteCursor& cursor);
IoResult<Json> parse_mesh_correction(ByteCursor& cursor);
// Here T is deduced from the argument, unlike in parse_vector3.
template <typename T>
std::string format_triple(const Vector3<T>& v);
std::string format_milliseconds(const double& v);
std::string format_frequency(const std::int32_t& v);
std::string format_calibration_type(const std::uint8_t& v);
std::string format_capture_timestamp(const std::uint64_t& v);
std::string format_gps_version(const std::uint32_t& v);
std::string format_gps_latitude_ref(const std::uint8_t& v);
std::string format_gps_longitude_ref(const std::uint8_t& v);
std::string format_gps_status(const std::uint8_t& v);
std::string format_gps_measure_mode(const std::uint8_t& v);
std::string format_gps_speed_ref(const std::uint8_t& v);
std::string format_gps_track_ref(const std::uint8_t& v);
std::string format_gps_triple(const F64x3& v);

}  // namespace motilog::sony::rtmd_tags::values
