#include "motilog/tags_impl/lazy_value.hpp"

#include "vbase/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace motilog::tags_impl {

namespace {
constexpr std::string_view kLogTarget = "motilog::tags_impl";
constexpr std::size_t kBytesPerLine = 16;
// Two hex digits per byte, one blank inside a group of four, two between groups.
constexpr std::size_t kByteColumnWidth = kBytesPerLine * 2 + 12 * 1 + 3 * 2;
}  // namespace

std::string hex_dump(std::span<const std::uint8_t> bytes) {
    const std::size_t length = bytes.size();
    std::string out = fmt::format("Length: {0} (0x{0:x}) bytes\n", length);
    // One offset width for the whole dump, as wide as the last full line's offset needs.
    const std::size_t widest = length > kBytesPerLine ? length - kBytesPerLine : 0;
    const std::size_t width = std::max<std::size_t>(4, fmt::formatted_size("{:x}", widest));
    for (std::size_t offset = 0; offset < length; offset += kBytesPerLine) {
        const auto line = bytes.subspan(offset, std::min(kBytesPerLine, length - offset));
        if (offset > 0) out += '\n';
        out += fmt::format("{:0{}x}:   ", offset, width);
        const std::size_t start = out.size();
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i > 0) out += (i % 4 == 0) ? "  " : " ";
            out += fmt::format("{:02x}", line[i]);
        }
        out.append(kByteColumnWidth - (out.size() - start), ' ');
        out += "   ";
        for (const std::uint8_t b : line) out += (b < 0x20 || b >= 0x7F) ? '.' : static_cast<char>(b);
    }
    return out;
}

namespace detail {

void log_parse_error(const IoError& error, std::span<const std::uint8_t> raw_bytes) {
    if (!vbase::log::enabled(vbase::log::Level::Error)) return;
    vbase::log::write(vbase::log::Level::Error, kLogTarget,
                      fmt::format("Parsing error {}: {}", error.debug_text(), hex_dump(raw_bytes)));
}

}  // namespace detail

}  // namespace motilog::tags_impl
