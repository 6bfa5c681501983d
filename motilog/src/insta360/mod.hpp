#pragma once
// Insta360 files: the trailer at the end of the file, walked through its index record or
// backwards from its footer, merged into one sample; then what only the camera's metadata
// tells: the IMU axis order of the model, a lens profile from the newer calibration, and the
// sample times counted from the first video frame.
#include "motilog/insta360/detect.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace motilog::insta360 {

// Only the trailer is read. Fails on a short or failed read, a footer without the signature
// (NotFound), a record or index whose size reaches beyond the trailer or the stream, or a
// record that does not decode; the cancel flag ends the walk early, not as a failure.
// `state` is filled in place.
IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options, Insta360State& state);

// After the walk: the camera model, the "IMU orientation" tags, the lens profile and the
// time base. Never fails.
void apply_extra_metadata(Insta360State& state, tags_impl::GroupedTags& tags, const ParseOptions& options);

// The axis letters of a camera model, with or without the newer calibration.
std::string imu_orientation_for(const std::optional<std::string>& camera_type, bool has_offset_v3);

// The times of one group's `Data` list moved to the first frame's time base: t minus the
// first-frame offset, then divided by 1000 for raw samples, then (three-axis lists only)
// minus the gyro offset. Lists of other kinds, and three-axis lists not yet parsed, stay.
void shift_sample_times(tags_impl::GroupedTags& tags, const tags_impl::TagGroup& group, double first_frame_offset,
                        double gyro_offset, bool is_raw_gyro);

// The "Lens profile" tag from the calibration numbers `v` (at least 21), and the IMU samples
// turned by its three mounting angles.
void build_lens_profile(const Insta360State& state, tags_impl::GroupedTags& tags, std::uint32_t width,
                        std::uint32_t height, std::uint32_t dst_width, std::uint32_t dst_height,
                        std::span<const double> v, const ParseOptions& options);

std::string lens_profile_json_text(const tags_impl::Json& value);

}  // namespace motilog::insta360
