#pragma once
// The flight-record CSV export of DJI aircraft: the attitude sensor's columns "IMU_ATTI(0):…"
// against "Clock:offsetTime", read into one sample.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <vector>

namespace motilog::dji::csv {

// Reads the stream from where it stands to its end. Fails (kind Other, with the CSV error's
// text) on a read error or a record that is not UTF-8; otherwise gives exactly one sample
// with its nine tags, times in the file's seconds (quaternions in milliseconds).
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options);

}  // namespace motilog::dji::csv
