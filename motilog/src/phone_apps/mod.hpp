#pragma once
// Recordings of phone sensor-logging apps: which app made a file, from marks in the probe's
// head-and-tail bytes (and for OpenCamera Sensors from the files around it), and the reader
// of each app. Every reader gives one sample holding the whole recording's series.
#include "motilog/format_table.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motilog::phone_apps {

// The app whose marks the buffer holds, tried in a fixed order; `skip_sibling_files` leaves out
// the one test that looks at other files. A path that is not UTF-8 is kept as an empty text.
std::optional<PhoneAppsInfo> detect_file(std::span<const std::uint8_t> buffer, std::string_view path,
                                         bool skip_sibling_files);

// The reader of `info.app`, named exactly; any other name, or none, is an InvalidInput error
// and nothing is read.
IoResult<std::vector<TelemetrySample>> read_samples(const PhoneAppsInfo& info, SeekableStream& stream,
                                                    std::uint64_t size, const ProgressCallback& progress,
                                                    const CancelFlag& cancel, ParseOptions options);

// The two as the probe's format table calls them.
std::optional<PhoneAppsInfo> detect_for_probe(const DetectInput& in);
IoResult<std::vector<TelemetrySample>> read_for_probe(PhoneAppsInfo& info, const ReadInput& in);

}  // namespace motilog::phone_apps
