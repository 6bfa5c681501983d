#pragma once
// The probe's formats, in the order it tries them: per row the camera type, the extensions
// that admit a file (or every file), a detector that sees only the head-and-tail buffer, and
// the reader that runs once the detector matched.
//
// A row plugs its reader in with one line of the table in format_table.cpp:
//
//   reading_row<DETECT, READ>(CameraType::BlackBox, kBlackBoxExtensions),
//
// DETECT is `std::optional<R> (std::span<const std::uint8_t> buffer)` or
// `std::optional<R> (const DetectInput&)`, R being the variant's record (`BlackBoxInfo`);
// READ is `IoResult<std::vector<TelemetrySample>> (R& record, const ReadInput&)`. Both may be
// functions of the format's folder or captureless lambdas that call them with the arguments
// the format takes. A row whose reader is not built yet is a `declining_row`: files of that
// format go on to the later rows as unknown files do.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace motilog {

using Samples = std::vector<TelemetrySample>;

// What a detector may look at besides the buffer: the path (some look for companion files)
// and the options (the GoPro detector decodes under them, others honour `no_sidecar_files`).
struct DetectInput {
    std::span<const std::uint8_t> buffer;
    std::string_view path;
    const ParseOptions& options;
};

// Everything a reader may take; the stream stands at its start.
struct ReadInput {
    SeekableStream& stream;
    std::uint64_t size;
    std::string_view path;
    const ProgressCallback& progress;
    const CancelFlag& cancel;
    const ParseOptions& options;
};

struct FormatRow {
    using Detect = std::optional<CameraType> (*)(const DetectInput&);
    using Read = IoResult<Samples> (*)(CameraType& record, const ReadInput&);

    CameraType::Kind kind;
    std::span<const std::string_view> extensions;  // lower case
    bool any_extension = false;                    // tried whatever the extension
    Detect detect = nullptr;
    Read read = nullptr;

    // No extension passes every row; an extension (even the empty one) passes a row whose
    // list holds it exactly.
    bool admits(const std::optional<std::string>& extension) const;
};

using FormatTable = std::span<const FormatRow>;

namespace format_row_detail {

template <auto Detect>
auto detected(const DetectInput& in) {
    if constexpr (std::is_invocable_v<decltype(Detect), std::span<const std::uint8_t>>)
        return std::invoke(Detect, in.buffer);
    else
        return std::invoke(Detect, in);
}

template <auto Detect>
using RecordOf = typename decltype(detected<Detect>(std::declval<const DetectInput&>()))::value_type;

template <auto Detect>
std::optional<CameraType> detect(const DetectInput& in) {
    auto found = detected<Detect>(in);
    if (!found) return std::nullopt;
    return CameraType(std::move(*found));
}

template <auto Detect, auto Read>
IoResult<Samples> read(CameraType& record, const ReadInput& in) {
    return std::invoke(Read, std::get<RecordOf<Detect>>(record.info()), in);
}

inline std::optional<CameraType> decline(const DetectInput&) { return std::nullopt; }
inline IoResult<Samples> no_reader(CameraType&, const ReadInput&) {
    return vbase::err(IoError{IoErrorKind::Unsupported, "no reader", {}});
}

}  // namespace format_row_detail

template <auto Detect, auto Read>
constexpr FormatRow reading_row(CameraType::Kind kind, std::span<const std::string_view> extensions,
                                bool any_extension = false) {
    return {kind, extensions, any_extension, &format_row_detail::detect<Detect>,
            &format_row_detail::read<Detect, Read>};
}

constexpr FormatRow declining_row(CameraType::Kind kind, std::span<const std::string_view> extensions,
                                  bool any_extension = false) {
    return {kind, extensions, any_extension, &format_row_detail::decline, &format_row_detail::no_reader};
}

// The twenty rows the probe uses.
FormatTable default_format_table();

// The probe over another table, as the tests run it; the sidecar's probe uses it too.
IoResult<TelemetryInput> detect_and_parse_stream(FormatTable table, SeekableStream& stream, std::uint64_t size,
                                                 std::string_view path, const ProgressCallback& progress,
                                                 const CancelFlag& cancel, ParseOptions options);

// The probe's own two tests.
// An ESP log: at least 8 bytes that begin with "EspLog0".
std::optional<EspLogInfo> detect_esp_log(std::span<const std::uint8_t> buffer);

}  // namespace motilog
