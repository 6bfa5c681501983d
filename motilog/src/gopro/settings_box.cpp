// The HERO5 "SETT" box under moov/udta: the stabilisation (EISA) and lens (VFOV) settings.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/value_format.hpp"
#include "vbase/log.hpp"

#include <array>
#include <cstring>

namespace motilog::gopro {

using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;

namespace {

constexpr std::string_view kLogTarget = "motilog::gopro";
constexpr std::size_t kMinSettings = 9;
constexpr std::size_t kStabByte = 5;
constexpr std::size_t kLensByte = 7;

std::optional<std::string_view> stabilisation(std::uint8_t byte) {
    switch (byte) {
        case 0x10: return "Y";
        case 0x02:
        case 0x00: return "N";
        default: return std::nullopt;
    }
}

std::optional<std::string_view> lens(std::uint8_t byte) {
    switch (byte) {
        case 0x00:
        case 0x40: return "W";
        case 0x41: return "M";
        case 0x42: return "N";
        case 0x44: return "L";
        case 0x63: return "S";
        default: return std::nullopt;
    }
}

void add_setting(tags_impl::GroupedTags& tags, const char (&key)[5], std::string_view value,
                 const ParseOptions& options) {
    const klv::FourCC code{static_cast<std::uint8_t>(key[0]), static_cast<std::uint8_t>(key[1]),
                           static_cast<std::uint8_t>(key[2]), static_cast<std::uint8_t>(key[3])};
    tags_impl::add_tag(tags,
                       TagDescription{TagGroup::Default, TagKey::unknown(klv::fourcc_number(code)), std::nullopt, key,
                                      LazyValue<std::string>::from_parsed(std::string(value),
                                                                          &format_value_display<std::string>)},
                       options);
}

void add_settings(std::span<const std::uint8_t> payload, tags_impl::GroupedTags& tags, const ParseOptions& options) {
    if (const auto eisa = stabilisation(payload[kStabByte]))
        add_setting(tags, "EISA", *eisa, options);
    else
        VLOG_DEBUG(kLogTarget, "Unknown stab byte {}", tags_impl::format_hex_bytes(payload));
    if (const auto vfov = lens(payload[kLensByte]))
        add_setting(tags, "VFOV", *vfov, options);
    else
        VLOG_DEBUG(kLogTarget, "Unknown lens byte {}", tags_impl::format_hex_bytes(payload));
}

// Walks the boxes from the start of the stream, into moov and udta, handing every SETT
// payload of at least 9 bytes on. Any read or seek that fails, a box smaller than its header
// and a payload that runs past the stream end the walk.
IoResult<void> walk_settings(SeekableStream& stream, tags_impl::GroupedTags& tags, const ParseOptions& options) {
    VTRY(const std::uint64_t end, stream.seek(SeekFrom::end(0)));
    std::uint64_t pos = 0;
    VTRY_VOID(stream.rewind());
    while (end - pos >= 8) {
        std::array<std::uint8_t, 8> header{};
        VTRY_VOID(stream.read_exact(header));
        std::uint64_t size = load_u32_be(header.data());
        const std::uint32_t type = load_u32_be(header.data() + 4);
        std::uint64_t header_size = 8;
        if (size == 1) {
            std::array<std::uint8_t, 8> large{};
            VTRY_VOID(stream.read_exact(large));
            size = load_u64_be(large.data());
            header_size = 16;
        }
        if (type == 0 || size == 0) break;
        const auto is = [&](const char* name) { return std::memcmp(header.data() + 4, name, 4) == 0; };
        if (is("moov") || is("udta")) {
            pos += header_size;  // descend: the children follow the header
            continue;
        }
        if (size < header_size) break;
        const std::uint64_t payload = size - header_size;
        if (payload > end - pos - header_size) break;
        if (is("SETT")) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(payload));
            VTRY_VOID(stream.read_exact(bytes));
            if (bytes.size() >= kMinSettings) add_settings(bytes, tags, options);
        }
        pos += size;
        VTRY_VOID(stream.seek(SeekFrom::start(pos)));
    }
    return {};
}

}  // namespace

void add_settings_box_tags(SeekableStream& stream, std::uint64_t, std::vector<TelemetrySample>& samples,
                           const ParseOptions& options) {
    if (samples.empty() || !samples.front().tag_map) return;
    // A walk that fails keeps what it found before; the samples stay as they are.
    (void)walk_settings(stream, *samples.front().tag_map, options);
}

}  // namespace motilog::gopro
