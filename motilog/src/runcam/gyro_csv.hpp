#pragma once
// The gyro CSV files of RunCam, iFlight, Mobius and "Thumb" cameras: opened directly, or
// found beside the .mp4 video they belong to.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motilog::runcam {

// Tests the companion CSV of an .mp4 video (unless `no_sidecar_files`) or else the buffer
// for one of the head lines; the model follows from the head and the file name.
std::optional<RunCamDetection> detect_file(std::span<const std::uint8_t> buffer, std::string_view path,
                                           bool no_sidecar_files);

// The companion CSV's full path, from the camera's naming rules, in the video's folder.
std::optional<std::string> find_gyro_csv(std::string_view path, std::string_view file_name);

// One sample of raw gyroscope and accelerometer counts with their scales. Reads the stream
// only when the detection holds no companion bytes. A value that is not a number fails the
// whole read with InvalidData.
IoResult<std::vector<TelemetrySample>> read_samples(const RunCamDetection& detection, SeekableStream& stream,
                                                    const CancelFlag& cancel, const ParseOptions& options);

}  // namespace motilog::runcam
