#pragma once
// Cooke /i lens data as text: YAML records separated by blank lines, grouped into one
// sample per timecode, with the lens records as JSON tags and the lens's motion sensors as
// IMU tags (150000 timestamp ticks a second).
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "vbase/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog::cooke {

inline constexpr std::string_view kTextModel = "YAML metadata";

// A match ("YAML metadata") when the bytes hold "RecordType: rt.header.lens.info" or
// "RecordType: rt.header.recorder.info".
std::optional<CookeInfo> detect_file(std::span<const std::uint8_t> buffer);

// The samples, in timecode order of the file; the records after the last timecode change
// form the last sample. Fails when the stream cannot be read or is not UTF-8; a block that
// is not YAML is logged and ends the reading with the samples so far.
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const CancelFlag& cancel,
                                                    const ParseOptions& options);

// "hh:mm:ss:ff" from the record's "Timecode" mapping of four integers, each at least two
// digits.
std::optional<std::string> read_timecode(const vbase::Json& record);

struct Reading {
    double x = 0.0, y = 0.0, z = 0.0;
};

// The record's "Datavals": a list of {X, Y, Z} numbers, or one such mapping.
std::optional<std::vector<Reading>> read_datavals(const vbase::Json& record);

// "Row_1" to "Row_3", each a list of at most `width` numbers, padded with zeros.
std::optional<std::vector<std::vector<double>>> read_calibration_rows(const vbase::Json& record, std::size_t width);

}  // namespace motilog::cooke
