#pragma once
// Camera motion metadata: MP4 files with timed-metadata tracks whose samples are small
// little-endian records, a 16-bit type then orientation, exposure, gyroscope, acceleration,
// position, GPS or magnetic-field values.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl/value_types.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::camm {

// A match when bytes 4 to 7 are "ftyp" and some "camm" is the type of the first sample
// entry of a sample description box: "stsd" 16 bytes before it, and more than 16 bytes of
// the buffer from it to the end.
std::optional<CammState> detect_file(std::span<const std::uint8_t> buffer);

// The rotation of an angle-axis vector (x, y, z as stored) in the system's frame, where the
// second and third axes point the other way; (1, 0, 0, 0) for the zero vector.
tags_impl::Quaternion<double> angle_axis_quaternion(float x, float y, float z);

// Every metadata track, in file order, into one sample of twelve tags: accelerometer
// (m/s²), gyroscope (rad/s), magnetometer (μT), 3D position, quaternion and GPS lists, the
// three units and the axis orientation. An exposure sample sets `state.frame_readout_time`
// (its rolling-shutter skew in milliseconds) as it is read. Fails on an unreadable box tree,
// a sample time that does not fit in microseconds, and a sample that cannot be read whole.
IoResult<std::vector<TelemetrySample>> read_samples(CammState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

}  // namespace motilog::camm
