// The "meta" box is located by a plain search rather than through the box tree: the camera
// places it where a parser of the movie box need not look, and the search needs only the
// two ends of the file.
#include "motilog/blackmagic/quicktime_meta.hpp"

#include "motilog/blackmagic/size_walk.hpp"
#include "motilog/tags_impl/lazy_value.hpp"
#include "motilog/util/mp4.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace motilog::blackmagic {
namespace {

constexpr std::string_view kLogTarget = "motilog::blackmagic";
constexpr std::size_t kDumpLimit = 128;

using Bytes = detail::ByteSpan;
using detail::u32_at;
using detail::u64_at;

bool is_utf8(Bytes b) { return !util::find_invalid_utf8(detail::as_text(b)).has_value(); }

vbase::Json finite_or_null(double v) { return std::isfinite(v) ? vbase::Json(v) : vbase::Json(nullptr); }

vbase::Json integer(std::int64_t v) {
    return v < 0 ? vbase::Json(v) : vbase::Json(static_cast<std::uint64_t>(v));
}

float f32_at(Bytes b, std::size_t at) { return std::bit_cast<float>(u32_at(b, at)); }

// The bytes each value type needs; 0 for text (any length), none for a type not read.
std::optional<std::size_t> needed_bytes(std::uint32_t type) {
    switch (type) {
        case 1: return 0;
        case 65: case 75: return 1;
        case 66: case 76: return 2;
        case 23: case 67: case 77: return 4;
        case 24: case 70: case 71: case 74: case 78: return 8;
        default: return std::nullopt;
    }
}

vbase::Json decode_value(std::uint32_t type, Bytes v) {
    switch (type) {
        case 1: {
            if (!is_utf8(v)) return "";
            return std::string(reinterpret_cast<const char*>(v.data()), v.size());
        }
        case 23: return finite_or_null(f32_at(v, 0));
        case 24: return finite_or_null(std::bit_cast<double>(u64_at(v, 0)));
        case 65: return integer(static_cast<std::int8_t>(v[0]));
        case 66: return integer(static_cast<std::int16_t>((v[0] << 8) | v[1]));
        case 67: return integer(static_cast<std::int32_t>(u32_at(v, 0)));
        case 70:
        case 71: return vbase::Json::array({finite_or_null(f32_at(v, 0)), finite_or_null(f32_at(v, 4))});
        case 74: return integer(static_cast<std::int64_t>(u64_at(v, 0)));
        case 75: return std::uint64_t{v[0]};
        case 76: return std::uint64_t{static_cast<std::uint16_t>((v[0] << 8) | v[1])};
        case 77: return std::uint64_t{u32_at(v, 0)};
        case 78: return u64_at(v, 0);
        default: return nullptr;
    }
}

// Item: size, key index from 1, data atom size and type, value type, locale, value. The
// value is the data atom's payload, cut to the item's bytes; an atom declaring less than its
// 16 header bytes has an empty value.
constexpr std::size_t kItemHeader = 24;

IoResult<void> read_item(Bytes item, const std::vector<std::string>& keys, vbase::Json& out) {
    if (item.size() < kItemHeader) return {};
    if (!is_utf8(item.subspan(12, 4))) return {};
    const std::uint32_t type = u32_at(item, 16);
    const std::uint32_t k = u32_at(item, 4);
    if (k == 0 || k - 1 >= keys.size()) return {};
    const std::string& name = keys[k - 1];
    const std::uint32_t atom = u32_at(item, 8);
    const std::size_t declared = atom < 16 ? 0 : atom - 16;
    const Bytes value = item.subspan(kItemHeader, std::min<std::size_t>(declared, item.size() - kItemHeader));

    const auto needed = needed_bytes(type);
    if (!needed) {
        if (vbase::log::enabled(vbase::log::Level::Debug)) {
            const std::size_t shown = value.empty() ? 0 : std::min(value.size() - 1, kDumpLimit);
            VLOG_DEBUG(kLogTarget, "{}({}): {}", name, type, tags_impl::hex_dump(value.first(shown)));
        }
        return {};
    }
    if (value.size() < *needed) return vbase::err(unexpected_eof("failed to fill whole buffer"));
    out[name] = decode_value(type, value);
    return {};
}

std::optional<double> number(const vbase::Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

void derive_readout(const vbase::Json& items, BlackmagicState& state) {
    const auto area = items.find("sensor_area_captured");
    const auto line = items.find("sensor_line_time");
    if (area == items.end() || line == items.end() || !area->is_array() || area->size() < 2) return;
    const auto height = number((*area)[1]);
    const auto line_time = number(*line);
    if (height && line_time) state.frame_readout_time = *height * *line_time / 1000.0;
}

// The position of the "meta" whose handler box follows, as the hit of the type field.
std::optional<std::size_t> find_meta(Bytes buffer) {
    static constexpr std::string_view kMeta = "meta";
    const auto* const begin = buffer.data();
    const auto* const end = begin + buffer.size();
    const auto* at = begin;
    while (true) {
        at = std::search(at, end, kMeta.begin(), kMeta.end());
        if (at == end) return std::nullopt;
        const std::size_t m = static_cast<std::size_t>(at - begin);
        // A hit too close to the start has no room for the box's size before it.
        if (m >= 4 && m + 12 < buffer.size() && std::memcmp(begin + m + 8, "hdlr", 4) == 0) return m;
        at = begin + std::min(m + 4, buffer.size());
    }
}

}  // namespace

IoResult<vbase::Json> parse_quicktime_meta(BlackmagicState& state, std::span<const std::uint8_t> buffer) {
    const auto m = find_meta(buffer);
    if (!m) return vbase::err(IoError{IoErrorKind::InvalidData, {}, {}});

    // The declared size is cut to the buffer; one below the header gives no children.
    const std::uint64_t box_size = u32_at(buffer, *m - 4);
    const std::uint64_t children_end = std::min<std::uint64_t>(*m - 4 + box_size, buffer.size());
    const Bytes children = children_end > *m + 4 ? buffer.subspan(*m + 4, children_end - (*m + 4)) : Bytes{};

    std::vector<std::string> keys;
    vbase::Json items = vbase::Json::object();
    VTRY_VOID(detail::walk_sized(children, [&](Bytes child) -> IoResult<void> {
        const Bytes type = child.subspan(4, 4);
        if (!is_utf8(type)) return {};
        if (std::memcmp(type.data(), "keys", 4) == 0) {
            // Version, flags and the entry count are not needed: entries run to the box's end.
            if (child.size() < 16) return {};
            return detail::walk_sized(child.subspan(16), [&](Bytes entry) -> IoResult<void> {
                const Bytes name = entry.subspan(8);
                if (is_utf8(entry.subspan(4, 4)) && is_utf8(name))
                    keys.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
                return {};
            });
        }
        if (std::memcmp(type.data(), "ilst", 4) == 0)
            return detail::walk_sized(child.subspan(8), [&](Bytes item) { return read_item(item, keys, items); });
        return {};
    }));

    derive_readout(items, state);
    return items;
}

IoResult<vbase::Json> read_quicktime_meta(BlackmagicState& state, SeekableStream& stream, std::uint64_t size) {
    VTRY(const std::vector<std::uint8_t> buffer, util::read_head_and_tail(stream, size, kQuickTimeMetaWindow));
    return parse_quicktime_meta(state, buffer);
}

}  // namespace motilog::blackmagic
