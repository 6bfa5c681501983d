/*
 * Turns the text of a sidecar into a map from key to value by plain searches. The reading function
 * loads the file and hands its bytes to the parsing one, which searches the text anew for each
 * entry of a fixed table, so the order of the elements in the file does not matter. Found values
 * have their entities replaced before they are stored. The frame rate comes last, worked out from
 * two attributes of one element.
 */
#include "motilog/red/rmd.hpp"

#include "motilog/filesystem.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/text.hpp"

#include <array>
#include <fmt/format.h>
#include <span>

namespace motilog::red {
namespace {

struct Element {
    const char* key;
    const char* type;
};
// The type is part of the text searched for, so an element written with another type than its
// entry here is not found.
constexpr std::array<Element, 19> kElements{{
    {"fittype", "string"}, {"unit", "string"}, {"location", "string"}, {"focal_length", "string"},
    {"production_name", "string"}, {"aperture", "string"}, {"director", "string"}, {"camera_operator", "string"},
    {"focus_distance", "string"}, {"copyright", "string"}, {"director_of_photography", "string"}, {"take", "string"},
    {"lens", "string"}, {"scene", "string"}, {"shot", "string"}, {"label", "string"},
    {"video_slate_position", "int"}, {"poster_frame", "int"}, {"added_r3d_markers", "bool"},
}};

std::optional<std::string> between(std::string_view text, const std::string& opening) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return util::find_between(bytes, opening, '"', 0);
}

// Left to right, a replacement never scanned again; built anew, which also keeps it linear.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = 0; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    out.append(text, start);
    text = std::move(out);
}

}  // namespace

std::map<std::string, std::string> parse_rmd_sidecar(std::string_view text) {
    std::map<std::string, std::string> out;
    for (const Element& e : kElements) {
        auto value = between(text, fmt::format("<{} type=\"{}\" value=\"", e.key, e.type));
        // A missing element and an empty value look the same to the caller: the key is absent.
        if (!value || value->empty()) continue;
        // One pass per entity, each over the result of the one before.
        replace_all(*value, "&quot;", "\"");
        replace_all(*value, "&amp;", "&");
        replace_all(*value, "&lt;", "<");
        replace_all(*value, "&gt;", ">");
        out[e.key] = std::move(*value);
    }
    const std::string opening = "<frame_rate_override num=\"";
    const auto num = between(text, opening);
    if (!num) return out;
    // The numerator just found is part of the second search, so the denominator comes from an
    // element with that same numerator: 24000 and 1001 give "23.976".
    const auto den = between(text, opening + *num + "\" den=\"");
    if (!den) return out;
    const auto n = util::parse_u32(*num);
    const auto d = util::parse_u32(*den);
    // A part that does not parse or is zero leaves the key out, so the division never meets a
    // zero.
    if (n && d && *n != 0 && *d != 0)
        out["frame_rate_override"] = fmt::format("{:.3f}", static_cast<double>(*n) / static_cast<double>(*d));
    return out;
}

std::map<std::string, std::string> read_rmd_sidecar(std::string_view path) {
    const auto bytes = filesystem::read(path);
    if (!bytes) return {};
    return parse_rmd_sidecar({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
}

}  // namespace motilog::red
