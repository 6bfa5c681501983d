/*
 * Loads a sample directory into a SampleClip, turns the clip into a core manager and runs single
 * frames through that manager. Control goes in that order: read_sample_clip checks the three text
 * files, make_manager hands sizes, lens text and motion samples to a new manager, and
 * stabilize_frame asks it for the frame at the time frame_timestamp_us gives. The clip is taken as
 * const after reading, so one clip can serve several managers. The first failure ends the work and
 * comes back as text.
 */
#include "vantorix_tools/sample_clip.hpp"

#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vbase/json.hpp"
#include "vbase/numeric.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <variant>

namespace vantorix_tools {

namespace {

// Larger sample files are refused rather than read.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;

vbase::Result<std::string, std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return vbase::err(fmt::format("{}: cannot be opened", path));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed tellg gives -1 and is refused here too, before the size is used for an allocation.
    // An empty file passes and gives an empty string, which the parsers then refuse.
    if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxFileBytes) {
        return vbase::err(fmt::format("{}: size {} outside 0 to {} bytes", path, size, kMaxFileBytes));
    }
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), size)) return vbase::err(fmt::format("{}: read failed", path));
    return text;
}

vbase::Result<double, std::string> number(const vbase::Json& object, const char* key, const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return vbase::err(fmt::format("{}: \"{}\" is not a number", path, key));
    const double value = it->get<double>();
    // Zero and negative values are refused along with non-finite ones; fps, for one, is a divisor
    // in frame_timestamp_us.
    if (!std::isfinite(value) || value <= 0.0) return vbase::err(fmt::format("{}: \"{}\" is {}", path, key, value));
    return value;
}

// Empty fields are kept, so the result has one more entry than there are separators: "1,,3" gives
// "1", "" and "3". The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(separator, start);
        out.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// "t_ms,gx,gy,gz,ax,ay,az" and one sample a line.
vbase::Result<std::vector<motilog::IMUData>, std::string> parse_gyro_csv(std::string_view text, const std::string& path) {
    std::vector<motilog::IMUData> samples;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without a newline this is one past text.size(), which ends the loop.
        start = end + 1;
        ++line_number;
        // The file is read in binary, so a CRLF line still carries its carriage return, which
        // would spoil the header comparison and the last number.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line_number == 1) {
            if (line != "t_ms,gx,gy,gz,ax,ay,az") return vbase::err(fmt::format("{}: unexpected header \"{}\"", path, line));
            continue;
        }
        // Blank lines are skipped after being counted, so the line number in an error matches the
        // file.
        if (line.empty()) continue;
        const auto fields = split(line, ',');
        if (fields.size() != 7) {
            return vbase::err(fmt::format("{}:{}: {} fields, expected 7", path, line_number, fields.size()));
        }
        std::array<double, 7> v{};
        for (std::size_t i = 0; i < 7; ++i) {
            const auto [ptr, ec] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v[i]);
            // from_chars stops at the first character it cannot use, so the end pointer is
            // compared too: "1.5x" parses as 1.5 but is refused. It also accepts "inf" and "nan",
            // hence the finite check.
            if (ec != std::errc() || ptr != fields[i].data() + fields[i].size() || !std::isfinite(v[i])) {
                return vbase::err(fmt::format("{}:{}: \"{}\" is not a number", path, line_number, fields[i]));
            }
        }
        motilog::IMUData sample;
        sample.timestamp_ms = v[0];
        sample.gyro = motilog::Vector3d{v[1], v[2], v[3]};
        sample.accl = motilog::Vector3d{v[4], v[5], v[6]};
        samples.push_back(sample);
    }
    if (samples.empty()) return vbase::err(fmt::format("{}: no samples", path));
    return samples;
}

}  // namespace

std::string SampleClip::frame_path(std::uint64_t index) const {
    return fmt::format("{}/frames/frame_{:04d}.png", directory, index);
}

vbase::Result<SampleClip, std::string> read_sample_clip(const std::string& directory) {
    SampleClip clip;
    clip.directory = directory;

    const std::string clip_path = directory + "/clip.json";
    VTRY(const std::string clip_text, read_text(clip_path));
    const vbase::Json facts = vbase::Json::parse(clip_text, nullptr, false);
    // Parsing runs without exceptions, so this one check covers malformed text as well as valid
    // JSON of another kind, such as an array.
    if (!facts.is_object()) return vbase::err(fmt::format("{}: not a JSON object", clip_path));
    VTRY(const double width, number(facts, "width", clip_path));
    VTRY(const double height, number(facts, "height", clip_path));
    VTRY(clip.fps, number(facts, "fps", clip_path));
    VTRY(const double frames, number(facts, "frames", clip_path));
    VTRY(clip.duration_ms, number(facts, "duration_ms", clip_path));
    // Compared while the values are still doubles, because converting one that is too large for
    // the integer type is undefined. The conversions below drop any fraction: 24.9 frames become
    // 24.
    if (width > kMaxImageSide || height > kMaxImageSide || frames > 1e6) {
        return vbase::err(fmt::format("{}: {} x {} pixels, {} frames is beyond a sample", clip_path, width, height, frames));
    }
    clip.width = static_cast<std::uint64_t>(width);
    clip.height = static_cast<std::uint64_t>(height);
    clip.frames = static_cast<std::uint64_t>(frames);

    const std::string lens_path = directory + "/lens.json";
    VTRY(clip.lens_json, read_text(lens_path));
    // The parsed profile is dropped at once; this load makes a bad lens.json fail while reading.
    // The clip keeps the text, which make_manager loads again.
    if (const auto lens = vantorix_core::LensProfile::load_from_json(clip.lens_json); !lens) {
        return vbase::err(fmt::format("{}: {}", lens_path, lens.error().to_string()));
    }

    const std::string gyro_path = directory + "/gyro.csv";
    VTRY(const std::string gyro_text, read_text(gyro_path));
    VTRY(clip.imu, parse_gyro_csv(gyro_text, gyro_path));
    return clip;
}

std::string lens_refusal(const vantorix_core::CoreManager& manager, const vantorix_core::CoreError& error) {
    // The core keeps an incomplete profile and says only that its data is invalid.
    const auto missing = vantorix_core::missing_calibration(*manager.lens->read());
    if (std::holds_alternative<vantorix_core::CoreError::InvalidData>(error.value) && !missing.empty()) {
        // The separator closes one quoted name and opens the next: members a and b give: it has no
        // "a", no "b".
        return fmt::format("the lens profile is incomplete: it has no \"{}\"", fmt::join(missing, "\", no \""));
    }
    return error.to_string();
}

vbase::Result<std::unique_ptr<vantorix_core::CoreManager>, std::string> make_manager(const SampleClip& clip,
                                                                                     std::string_view imu_orientation) {
    auto manager = std::make_unique<vantorix_core::CoreManager>();
    {
        // The video's size and timing go in before the lens load, which fits the profile to them.
        // The block ends the write access before the manager's own methods run.
        auto p = manager->params->write();
        p->video_width = clip.width;
        p->video_height = clip.height;
        p->fps = clip.fps;
        p->num_frames = clip.frames;
        p->duration_ms = clip.duration_ms;
    }
    if (const auto loaded = manager->load_lens_profile(clip.lens_json); !loaded) {
        return vbase::err(fmt::format("{}/lens.json: {}", clip.directory, lens_refusal(*manager, loaded.error())));
    }
    {
        vantorix_core::TelemetryFileMetadata record;
        record.imu_orientation = std::string(imu_orientation);
        // The samples are copied, which leaves the clip usable for another manager; the record
        // itself is then moved into the core.
        record.raw_imu = clip.imu;
        auto g = manager->gyro->write();
        g->duration_ms = clip.duration_ms;
        g->integration_method = vantorix_core::gyro_source::kIntegrationComplementary;
        if (!g->load_from_telemetry(std::move(record))) {
            return vbase::err(fmt::format("{}/gyro.csv: the core found no usable motion sample", clip.directory));
        }
    }
    // The gyro write access has ended with the block above. The recompute comes last so that it
    // works on the final sizes, lens and motion data.
    manager->set_processing_size(clip.width, clip.height);
    manager->recompute_all();
    return manager;
}

std::int64_t frame_timestamp_us(const SampleClip& clip, std::uint64_t index) {
    // Each time is computed from the index, not by adding up frame durations, so rounding errors
    // do not accumulate: at 30 fps frame 1 is at 33333 and frame 2 at 66667.
    return vbase::to_i64(vbase::round_half_away(static_cast<double>(index) * 1'000'000.0 / clip.fps));
}

// There are three outcomes: a processed frame, an empty optional when the core has no
// stabilization data, and an error for other refusals. The empty optional counts as success, and
// the output can still be used.
vbase::Result<std::optional<vantorix_core::ProcessedFrame>, std::string> stabilize_frame(
    vantorix_core::CoreManager& manager, const SampleClip& clip, std::uint64_t index, Image& input, Image& output) {
    if (input.width != clip.width || input.height != clip.height) {
        return vbase::err(fmt::format("frame {} is {} x {}, the clip {} x {}", index, input.width, input.height,
                                      clip.width, clip.height));
    }
    output.width = input.width;
    output.height = input.height;
    // The output gets its full size before its storage is handed to the core, which writes the
    // pixels there.
    output.rgba.assign(input.rgba.size(), 0);
    namespace gpu = vantorix_core::gpu;
    gpu::FrameBuffers buffers;
    // The third value is the row length in bytes. Rows have no padding, so 1920 pixels take 7680
    // bytes.
    buffers.input.size = {input.width, input.height, std::uint64_t{input.width} * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{input.rgba};
    buffers.output.size = {output.width, output.height, std::uint64_t{output.width} * 4};
    buffers.output.data = gpu::FrameBufferKind::Cpu{output.rgba};
    auto frame = manager.process_pixels<vantorix_core::stabilization::RGBA8>(frame_timestamp_us(clip, index), buffers);
    if (frame) return std::optional<vantorix_core::ProcessedFrame>(*frame);
    // The core has shown the input in the output.
    if (std::holds_alternative<vantorix_core::CoreError::NoStabilizationData>(frame.error().value)) {
        return std::optional<vantorix_core::ProcessedFrame>();
    }
    return vbase::err(fmt::format("frame {}: {}", index, frame.error().to_string()));
}

}  // namespace vantorix_tools
