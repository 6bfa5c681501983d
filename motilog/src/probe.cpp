/*
 * Decides what kind of telemetry a stream holds and has the matching reader decode it. The
 * detect_and_parse_stream functions all lead to the internal probe, which reads the head and tail,
 * walks the format table in order and hands the first record detected to the same row's reader.
 * When no row matches a video, probe_sidecar looks for a log beside it and runs probe on that with
 * the search turned off, so the two call each other one level deep at most. A thread-local name
 * tells the readers' warnings which file is being read.
 */
#include "motilog/probe.hpp"

#include "motilog/filesystem.hpp"
#include "motilog/format_table.hpp"
#include "motilog/util/mp4.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"
#include "vbase/overloaded.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace motilog {

// The member is picked at compile time by the shape of the record: the two types with their own
// spelling come first, then whatever has a `model`. Records with no such member, such as
// BlackBoxInfo and PhoneAppsInfo, fall to the last branch.
std::optional<std::string> CameraType::model_name() const {
    return std::visit(
        [](const auto& info) -> std::optional<std::string> {
            if constexpr (std::is_same_v<std::decay_t<decltype(info)>, DesktopImuLogInfo>)
                return info.id.empty() ? std::nullopt : std::optional<std::string>(info.id);
            else if constexpr (std::is_same_v<std::decay_t<decltype(info)>, Insta360State>)
                return info.camera_type;
            else if constexpr (requires { info.model; })
                return info.model;
            else if constexpr (requires { info.camera_model; })
                return info.camera_model;
            else
                return std::nullopt;
        },
        info_);
}

// std::visit needs a handler for each alternative, so a type added to the variant does not compile
// until it is named here. The names are not unique: both KandaoInfo and QooCamEgoInfo give
// "KanDao".
std::string camera_type_name(const CameraType& camera_type) {
    return std::visit(
        vbase::Overloaded{
            [](const GoProInfo&) -> std::string { return "GoPro"; },
            [](const SonyInfo&) -> std::string { return "Sony"; },
            [](const DjiInfo&) -> std::string { return "DJI"; },
            [](const Insta360Info&) -> std::string { return "Insta360"; },
            [](const DesktopImuLogInfo& info) -> std::string { return info.vendor; },
            [](const BlackBoxInfo&) -> std::string { return "BlackBox"; },
            [](const BlackmagicInfo& info) -> std::string { return info.model ? "Blackmagic" : "Blackmagic RAW"; },
            [](const RedInfo& info) -> std::string { return info.model ? "RED" : "RED RAW"; },
            [](const RunCamInfo& info) -> std::string {
                // Two models that share this record are shown under their own brand. An absent
                // model equals neither text and gives "Runcam".
                if (info.model == "Mobius Maxi 4K") return "Mobius";
                if (info.model == "iFlight GOCam GR") return "iFlight";
                return "Runcam";
            },
            [](const WitMotionInfo&) -> std::string { return "WitMotion"; },
            [](const PhoneAppsInfo&) -> std::string { return "Mobile app"; },
            [](const ArduPilotInfo&) -> std::string { return "ArduPilot"; },
            [](const VuzeInfo&) -> std::string { return "Vuze"; },
            [](const KandaoInfo&) -> std::string { return "KanDao"; },
            [](const QooCamEgoInfo&) -> std::string { return "KanDao"; },
            [](const CammInfo&) -> std::string { return "CAMM"; },
            [](const EspLogInfo&) -> std::string { return "EspLog"; },
            [](const CookeInfo&) -> std::string { return "Cooke /i"; },
            [](const SenseFlowInfo&) -> std::string { return "SenseFlow"; },
            [](const FreeflyInfo&) -> std::string { return "Freefly"; },
        },
        camera_type.info());
}

namespace {

// One name per thread, so probes running in parallel do not mix up their warnings. The view does
// not own its text: the path must outlive the reading.
thread_local std::string_view t_file_being_read;

// Names the file that the readers' warnings are about while one of them reads it; a sidecar's
// probe names its own file for the time it reads.
class FileBeingRead {
public:
    // The former name is kept and put back by the destructor, so a reading started inside another
    // leaves the outer file's name in place, also when an exception ends it. A copy would restore
    // it a second time, hence no copying.
    explicit FileBeingRead(std::string_view path) : before_(std::exchange(t_file_being_read, path)) {}
    ~FileBeingRead() { t_file_being_read = before_; }
    FileBeingRead(const FileBeingRead&) = delete;
    FileBeingRead& operator=(const FileBeingRead&) = delete;

private:
    std::string_view before_;
};

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kGiB = 1ULL << 30;

constexpr std::string_view kEmptyFile = "File is empty or there was an error trying to load it.";
constexpr std::string_view kUnsupported = "Unsupported file format";

// Logs beside a video, in the order they are looked for; the extensions are used as spelled.
constexpr std::array<std::string_view, 8> kSidecarExtensions{"vcsv", "bbl", "bfl", "csv", "VCSV", "BBL", "BFL", "CSV"};

IoError other(std::string_view message) { return IoError{IoErrorKind::Other, std::string(message), {}}; }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Text is valid when the lossy conversion had nothing to replace and so gives it back unchanged.
bool valid_utf8(std::string_view text) { return util::utf8_lossy(bytes_of(text)) == text; }

// Compares with lower-case names, which relies on probe_extension having lowered the letters.
bool is_video_extension(const std::optional<std::string>& extension) {
    return extension && (*extension == "mp4" || *extension == "mov" || *extension == "mkv");
}

enum class Sidecars : bool { Search, Never };

// Declared ahead because probe and probe_sidecar call each other.
IoResult<TelemetryInput> probe(FormatTable table, SeekableStream& stream, std::uint64_t size, std::string_view path,
                               const ProgressCallback& progress, const CancelFlag& cancel, const ParseOptions& options,
                               Sidecars sidecars);

// A log of the same name beside a video that no format matched. The first one that opens
// decides, whatever its probe answers.
IoResult<TelemetryInput> probe_sidecar(FormatTable table, std::string_view path, const ProgressCallback& progress,
                                       const CancelFlag& cancel) {
    if (!valid_utf8(path)) return vbase::err(other(kUnsupported));
    for (const std::string_view extension : kSidecarExtensions) {
        // For "clip.mp4" this tries "clip.vcsv", then "clip.bbl" and so on. A log that is found
        // but does not open gives way to the next extension.
        const auto found = filesystem::find_sibling_file(path, extension);
        if (!found) continue;
        auto opened = filesystem::open_file(*found);
        if (!opened) continue;
        // Default options: the caller's filters and flags are for the video, not its log. The
        // log's probe never searches on, whatever name the file-access layer gave it.
        return probe(table, *opened->stream, opened->size, *found, progress, cancel, ParseOptions{}, Sidecars::Never);
    }
    return vbase::err(other(kUnsupported));
}

IoResult<TelemetryInput> probe(FormatTable table, SeekableStream& stream, std::uint64_t size, std::string_view path,
                               const ProgressCallback& progress, const CancelFlag& cancel, const ParseOptions& options,
                               Sidecars sidecars) {
    VTRY(std::vector<std::uint8_t> buffer, util::read_head_and_tail(stream, size, read_ahead_length(size)));
    // Checked before the table, so detecters are not run on an empty buffer and the caller gets
    // the message for an empty file.
    if (buffer.empty()) return vbase::err(other(kEmptyFile));
    const std::optional<std::string> extension = probe_extension(path);

    const DetectInput detect_input{buffer, path, options};
    for (const FormatRow& row : table) {
        if (!row.admits(extension)) continue;
        std::optional<CameraType> record = row.detect(detect_input);
        if (!record) continue;
        // Chosen: no later row runs, whatever the reading gives. Its error is no error of
        // the probe, which answers the type without samples.
        const ReadInput read_input{stream, size, path, progress, cancel, options};
        // `failure` is the full text for the log, `reason` the one handed to the caller. Both stay
        // empty after a reading that succeeds with samples.
        std::optional<std::vector<TelemetrySample>> samples;
        std::string failure, reason;
        // Running out of memory in a reader counts as a failed reading, so the detected type is
        // still answered. Other exceptions pass on to the caller.
        try {
            const FileBeingRead named(path);
            // The reader gets the record itself, not a copy, and can complete it, for instance
            // with a model that is known only after reading.
            auto read = row.read(*record, read_input);
            if (read) {
                samples = std::move(read).value();
            } else {
                failure = read.error().debug_text();
                // An error without a message falls back on its debug text, so `reason` is not left
                // empty by it.
                reason = read.error().message.empty() ? failure : read.error().message;
            }
        } catch (const std::bad_alloc&) {
            failure = reason = "out of memory";
        }
        // The file is still answered as its type (its camera and lens may be known from the
        // detection alone), but a load without motion data must not pass unnoticed.
        if (samples && samples->empty()) failure = "no samples";
        // A reading that succeeds with an empty list is logged too, but `reason` stays empty: the
        // caller sees samples that are present and empty, not a failure. The name guard has ended
        // by now, so the path is passed explicitly.
        if (!failure.empty())
            VLOG_WARN("motilog", "{} file {} was recognised but its telemetry could not be read: {}",
                      camera_type_name(*record), path, failure);
        // The record is moved away here, so the warning that uses it has to come first.
        return TelemetryInput{std::move(*record), std::move(samples), std::move(reason)};
    }
    // Reached when no row matched; a row that matched but failed to read has already returned and
    // does not lead to a sidecar.
    if (sidecars == Sidecars::Search && !options.no_sidecar_files && is_video_extension(extension)) {
        // The video's own bytes are of no further use.
        std::vector<std::uint8_t>().swap(buffer);
        // The swap gives the memory back, which clear() need not do, before the log's probe fills
        // a buffer of its own. `detect_input` was made over the old bytes and must not be used
        // from here on.
        return probe_sidecar(table, path, progress, cancel);
    }
    return vbase::err(other(kUnsupported));
}

}  // namespace

std::string_view file_being_read() { return util::file_label(t_file_being_read); }

bool FormatRow::admits(const std::optional<std::string>& extension) const {
    // A path without an extension is admitted to each row, leaving the decision to the bytes. An
    // empty extension, as in "clip.", is not the same: it has a value and must be in the list or
    // meet an `any_extension` row.
    if (any_extension || !extension) return true;
    return std::find(extensions.begin(), extensions.end(), *extension) != extensions.end();
}

// The size test comes first and keeps memcmp within the buffer: 7 bytes are refused, 8 that start
// with the mark are accepted.
std::optional<EspLogInfo> detect_esp_log(std::span<const std::uint8_t> buffer) {
    constexpr std::string_view kMagic = "EspLog0";
    // The seven bytes alone are no log: a record must follow.
    if (buffer.size() <= kMagic.size() || std::memcmp(buffer.data(), kMagic.data(), kMagic.size()) != 0)
        return std::nullopt;
    return EspLogInfo{};
}

// The bounds are inclusive: exactly 5 GiB gives 4 MiB, one byte more gives 10 MiB. The length is
// for one end, so above 100 GiB the probe's buffer takes up to 1000 MiB.
std::uint64_t read_ahead_length(std::uint64_t size) {
    if (size <= 5 * kGiB) return 4 * kMiB;
    if (size <= 30 * kGiB) return 10 * kMiB;
    if (size <= 60 * kGiB) return 30 * kMiB;
    if (size <= 100 * kGiB) return 100 * kMiB;
    return 500 * kMiB;
}

// "/clips/A.MP4/" loses its last slash, gives the name "A.MP4" and then "mp4"; "a.tar.GZ" gives
// "gz".
std::optional<std::string> probe_extension(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto separator = path.find_last_of("/\\");
    const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    // ".." needs its own test: its last dot is at position 1, so the check for a leading dot below
    // would let it through with an empty extension.
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension = util::utf8_lossy(bytes_of(name.substr(dot + 1)));
    // Lowered by hand for ASCII alone, so the result does not depend on the locale and the bytes
    // of multi-byte characters stay intact.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Runs the probe on a table given by the caller, with the sidecar search allowed;
// `no_sidecar_files` in the options can still turn it off.
IoResult<TelemetryInput> detect_and_parse_stream(FormatTable table, SeekableStream& stream, std::uint64_t size,
                                                 std::string_view path, const ProgressCallback& progress,
                                                 const CancelFlag& cancel, ParseOptions options) {
    return probe(table, stream, size, path, progress, cancel, options, Sidecars::Search);
}

IoResult<TelemetryInput> detect_and_parse_stream(SeekableStream& stream, std::uint64_t size, std::string_view path,
                                                 const ProgressCallback& progress, const CancelFlag& cancel,
                                                 ParseOptions options) {
    return detect_and_parse_stream(default_format_table(), stream, size, path, progress, cancel, std::move(options));
}

IoResult<TelemetryInput> detect_and_parse_stream_with_defaults(SeekableStream& stream, std::uint64_t size,
                                                               std::string_view path, const ProgressCallback& progress,
                                                               const CancelFlag& cancel) {
    return detect_and_parse_stream(stream, size, path, progress, cancel, ParseOptions{});
}

}  // namespace motilog
