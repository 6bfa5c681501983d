/*
 * Turns the metadata block at the head of a frame into a JSON object keyed by readable names. The
 * reader checks the marker, cuts the item area to the bytes at hand and has each item handed to it
 * in turn. A table gives the item's name and kind, and the kind alone decides how the payload is
 * decoded.
 */
#include "motilog/blackmagic/braw_frame.hpp"

#include "motilog/blackmagic/size_walk.hpp"
#include "motilog/util/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace motilog::blackmagic {
namespace {

using detail::ByteSpan;
using detail::u32_at;

enum class Kind : std::uint8_t { Rate, Float, U32, U16, Text };

struct ItemSpec {
    std::string_view tag;
    std::string_view name;
    Kind kind;
};

constexpr std::array<ItemSpec, 13> kItems{{
    {"srte", "sensor_rate", Kind::Rate},
    {"innd", "internal_nd", Kind::Float},
    {"agpf", "analog_gain", Kind::Float},
    {"expo", "exposure", Kind::Float},
    {"isoe", "iso", Kind::U32},
    {"wkel", "white_balance_kelvin", Kind::U32},
    {"wtin", "white_balance_tint", Kind::U16},
    {"asct", "as_shot_kelvin", Kind::U32},
    {"asti", "as_shot_tint", Kind::U16},
    {"shtv", "shutter_value", Kind::Text},
    {"aptr", "aperture", Kind::Text},
    {"dsnc", "distance", Kind::Text},
    {"fcln", "focal_length", Kind::Text},
}};

// The least payload a kind can be decoded from. Longer payloads pass and their extra bytes are
// ignored; text takes any length, even none.
std::size_t needed(Kind kind) {
    switch (kind) {
        case Kind::Rate: return 8;
        case Kind::Float:
        case Kind::U32: return 4;
        case Kind::U16: return 2;
        case Kind::Text: return 0;
    }
    return 0;
}

IoResult<vbase::Json> decode(Kind kind, ByteSpan p) {
    if (p.size() < needed(kind)) return vbase::err(unexpected_eof("failed to fill whole buffer"));
    switch (kind) {
        case Kind::Rate: return vbase::Json::array({std::uint64_t{u32_at(p, 0)}, std::uint64_t{u32_at(p, 4)}});
        case Kind::Float: {
            const double v = std::bit_cast<float>(u32_at(p, 0));
            // JSON has no infinity or NaN, so such a float is kept as null and its name still
            // appears.
            return std::isfinite(v) ? vbase::Json(v) : vbase::Json(nullptr);
        }
        case Kind::U32: return vbase::Json(std::uint64_t{u32_at(p, 0)});
        // High byte first and unsigned: 01 2C gives 300.
        case Kind::U16: return vbase::Json(std::uint64_t{static_cast<std::uint16_t>((p[0] << 8) | p[1])});
        case Kind::Text: break;
    }
    std::string_view text = detail::as_text(p);
    if (util::find_invalid_utf8(text)) return vbase::err(IoError{IoErrorKind::InvalidData, {}, {}});
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return vbase::Json(std::string(text));
}

}  // namespace

IoResult<vbase::Json> read_braw_frame_metadata(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 8 || std::memcmp(bytes.data() + 4, "bmdf", 4) != 0)
        return vbase::err(IoError{IoErrorKind::InvalidData, {}, {}});
    const std::uint64_t block = u32_at(bytes, 0);
    // The block size counts its own 8 header bytes: a block of 100 leaves 92 bytes of items, and
    // one of 10000 in an 8192-byte buffer leaves 8184. Sizes below 8 are taken out first because
    // the subtraction would wrap.
    const ByteSpan items = block < 8 ? ByteSpan{} : bytes.subspan(8, std::min<std::uint64_t>(block, bytes.size()) - 8);

    vbase::Json out = vbase::Json::object();
    VTRY_VOID(detail::walk_sized(items, [&](ByteSpan item) -> IoResult<void> {
        const std::string_view tag = detail::as_text(item.subspan(4, 4));
        if (util::find_invalid_utf8(tag)) return {};
        const auto spec = std::find_if(kItems.begin(), kItems.end(), [&](const ItemSpec& s) { return s.tag == tag; });
        if (spec == kItems.end()) return {};
        // A payload that fails to decode fails the whole block, including items already stored. A
        // repeated tag replaces the earlier value.
        VTRY(vbase::Json value, decode(spec->kind, item.subspan(8)));
        out[std::string(spec->name)] = std::move(value);
        return {};
    }));
    return out;
}

}  // namespace motilog::blackmagic
