#pragma once
// Vuze clips: MP4 files whose own boxes (inside "moov"/"udta" or at the top) carry the
// camera model ("modl"), the calibration image size ("rcrp"), the lens calibration as
// OpenCV-style YAML ("cali") and little-endian motion records ("bmdt").
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "vbase/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog::vuze {

// A match (model absent) when "bmdt", "modl", "slno" and "cali" all occur in the buffer.
std::optional<VuzeInfo> detect_file(std::span<const std::uint8_t> buffer);

// The lens profile of camera "CAM_0" of a calibration set: its "K" / "data" must give
// exactly nine numbers (the camera matrix, row by row) and its "DistortionCoeffs" array at
// least four. None without a model or when a piece is missing or does not fit.
std::optional<vbase::Json> build_lens_profile(const std::optional<std::string>& model, const vbase::Json& calibration,
                                              std::int32_t width, std::int32_t height);

// Compact JSON text: no white space, keys in stored order.
std::string format_json_value(const vbase::Json& value);

// One sample: accelerometer (g) and gyroscope (deg/s) lists with units and orientation, and
// for a readable calibration its document and lens profile; its duration is the last motion
// record's time. `state.model` ends as the last "modl" box gave it. Header read failures end
// the walk; a box that cannot be read whole, a record cut short, a failed position query or
// seek fail the reading.
IoResult<std::vector<TelemetrySample>> read_samples(VuzeInfo& state, SeekableStream& stream,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

}  // namespace motilog::vuze
