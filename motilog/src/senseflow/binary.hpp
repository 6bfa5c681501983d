#pragma once
// SenseFlow logs: a 512-byte settings header, then records of sync bytes AA 55, a flags
// byte selecting the blocks that follow, the blocks and a checksum.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <string>
#include <vector>

namespace motilog::senseflow::binary {

// One sample with the five series (times in seconds from the first record, quaternion
// times in ms), their units, the header's orientation and the header as JSON metadata.
// Fails when the header is cut, or when the data ends right after a record's sync bytes.
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options);

// {"t": t, "v": {"w": w, "x": x, "y": y, "z": z}}; a value that is not finite is null.
tags_impl::Json quaternion_to_json(const tags_impl::TimeQuaternion<double>& quaternion);

// The Metadata tag's text: compact JSON, floats with a fractional part ("16.0").
std::string format_json_value(const tags_impl::Json& value);

}  // namespace motilog::senseflow::binary
