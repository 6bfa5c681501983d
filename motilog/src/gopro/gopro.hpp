#pragma once
// GoPro telemetry: detection from the probe's buffer, the reading of the GPMF payloads of an
// MP4/MOV metadata track or a raw GPMF stream, the IMU axis orientation of each payload, the
// camera quaternions and the HERO5 settings box.
#include "motilog/format_table.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog::gopro {

// A GoPro file: a buffer that begins with a DEVC item (raw GPMF), holds a "GPMF" box whose
// payload starts with DEVC, names the "GoPro MET" track handler, or holds a "GPRO" block
// with a "HERO…" model text. None for any other buffer.
std::optional<GoProState> detect_file(std::span<const std::uint8_t> buffer, const ParseOptions& options);

// One sample per GPMF payload (after a first one holding `extra_gpmf`), with the IMU
// orientation, the camera quaternions and, for HERO5 models, the settings box applied.
// Fails on an unreadable box tree, a time that cannot be put in microseconds, a payload that
// cannot be read, and a raw stream that cannot be read.
IoResult<std::vector<TelemetrySample>> read_samples(GoProState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

// The probe row's detector and reader.
std::optional<GoProState> detect_for_probe(const DetectInput& in);
IoResult<std::vector<TelemetrySample>> read_for_probe(GoProState& state, const ReadInput& in);

// Gives the gyroscope, accelerometer and magnetometer groups an `Orientation` tag: from their
// MTRX, from a matrix built out of ORIN and ORIO, or from the camera model.
void apply_imu_orientation(const GoProState& state, tags_impl::GroupedTags& tags);

// Three letters, one per row of a 3×3 matrix: the first component beyond ±0.5 in x, y, z
// order ("X" or "x" …). None unless there are exactly 9 values and every row has such a
// component.
std::optional<std::string> mtrx_to_orientation(std::span<const float> values);

// Adds each payload's camera × image orientation quaternions as the "Quaternion data" tag,
// timed by video frame when `frame_rate` is given, else by the payloads' STMP.
void add_quaternion_data(GoProState& state, std::vector<TelemetrySample>& samples, std::optional<double> frame_rate,
                         const ParseOptions& options);

// The EISA and VFOV settings of a HERO5 file's "SETT" box, added to the first sample; a box
// that is missing or cannot be read adds nothing.
void add_settings_box_tags(SeekableStream& stream, std::uint64_t size, std::vector<TelemetrySample>& samples,
                           const ParseOptions& options);

}  // namespace motilog::gopro
