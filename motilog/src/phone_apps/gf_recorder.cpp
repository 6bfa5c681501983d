/*
 * Reads a sensor table separated by whitespace or commas by tidying it in memory first and then
 * handing it to the shared CSV frame. The text from the stream's position up to the stated size is
 * held whole, with its whitespace runs shrunk so that padded columns are parted by a single
 * delimiter. Which delimiter applies is decided from the shrunk text.
 */
#include "motilog/phone_apps/gf_recorder.hpp"

#include "motilog/phone_apps/csv_frame.hpp"

#include <algorithm>
#include <string_view>

namespace motilog::phone_apps::gf_recorder {

namespace {

constexpr std::array<SensorColumns, 2> kSensors{{
    {Sensor::Accelerometer, "Xg", "Yg", "Zg"},
    {Sensor::Gyroscope, "Pitch", "Roll", "Yaw"},
}};
constexpr std::array<TagItem, 6> kTags{{{Sensor::Accelerometer, TagItem::What::Data},
                                        {Sensor::Accelerometer, TagItem::What::Unit},
                                        {Sensor::Gyroscope, TagItem::What::Data},
                                        {Sensor::Gyroscope, TagItem::What::Unit},
                                        {Sensor::Accelerometer, TagItem::What::Orientation},
                                        {Sensor::Gyroscope, TagItem::What::Orientation}}};

// Bytes asked of the stream per read while collapsing.
constexpr std::size_t kBlock = 64 * 1024;
// The reservation at the stated size is bounded, so a wrong size cannot claim all memory.
constexpr std::uint64_t kMaxReserve = 256ull * 1024 * 1024;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_space(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

}  // namespace

bool has_header(std::span<const std::uint8_t> buffer) {
    // Keeps the size - 1 below from wrapping round; a buffer of 50 bytes is searched in its first
    // 49.
    if (buffer.empty()) return false;
    const std::string_view head = as_text(buffer.first(std::min<std::size_t>(200, buffer.size() - 1)));
    for (std::string_view word : {"Time", "Xg", "Yg", "Zg", "Pitch", "Roll", "Yaw"})
        if (head.find(word) == std::string_view::npos) return false;
    return true;
}

IoResult<std::vector<std::uint8_t>> collapse_whitespace(ByteSource& stream, std::uint64_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(std::min(size, kMaxReserve)));
    std::vector<std::uint8_t> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, std::max<std::uint64_t>(size, 1))));
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        VTRY(const std::size_t got, stream.read(std::span(block).first(want)));
        if (got == 0) return vbase::err(unexpected_eof("failed to fill whole buffer"));
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t b = block[i];
            // The test looks at the last byte kept, so a run that crosses two blocks is still one
            // run. "1 \t 2" becomes "1 2"; a line feed is kept after a blank, and blanks that
            // follow a line feed are dropped, which removes a line's indentation.
            if (!out.empty() && is_space(out.back()) && b != '\n' && is_space(b)) continue;
            out.push_back(b);
        }
        done += got;
    }
    return out;
}

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size, ParseOptions options) {
    VTRY(const std::uint64_t start, stream.position());
    // The size counts from the start of the stream, so the part already passed is taken off; a
    // position at or past it gives an empty text.
    VTRY(std::vector<std::uint8_t> text, collapse_whitespace(stream, size > start ? size - start : 0));
    // Searched after the shrinking, since padded header words match only once a single blank parts
    // them, and before the text is moved into the stream.
    const char delimiter = as_text(text).find("Time Xg Yg Zg") != std::string_view::npos ? ' ' : ',';
    MemoryStream prepared(std::move(text));
    return read_csv_recording(prepared, util::csv_presets::gf_recorder(delimiter), {"Time", kSensors, 1.0}, kTags,
                              options);
}

}  // namespace motilog::phone_apps::gf_recorder
