// GoPro file detection from the probe's head-and-tail buffer alone.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/util/text.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace motilog::gopro {

using tags_impl::GroupedTags;
using tags_impl::TagGroup;
using tags_impl::TagKey;

namespace {

constexpr std::size_t kModelWindow = 1024;  // bytes after "GPRO" in which the model text must lie

std::optional<std::size_t> find(std::span<const std::uint8_t> data, std::string_view needle) {
    const auto* begin = reinterpret_cast<const char*>(data.data());
    const std::string_view hay(begin, data.size());
    const auto at = hay.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

TagKey fourcc_key(const char (&text)[5]) {
    return TagKey::unknown(klv::fourcc_number({static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                                               static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])}));
}

// The model ("MINF") and readout time ("SROT") of decoded file-level tags; a later table's
// value counts only while the pair is incomplete.
GoProState state_of(GroupedTags tags) {
    GoProState state;
    const TagKey minf = fourcc_key("MINF");
    const TagKey srot = fourcc_key("SROT");
    for (const auto& [group, table] : tags) {
        if (const auto* model = table.get_string(minf)) state.model = *model;
        if (const auto* readout = table.get_f32(srot)) state.frame_readout_time = static_cast<double>(*readout);
        if (state.model && state.frame_readout_time) break;
    }
    state.extra_gpmf = std::move(tags);
    return state;
}

// The GPMF box around "GPMFDEVC" at `p`: its DEVC item's contents, behind the box header and
// the item header. None when the box has no room for its size, is smaller than the two
// headers or runs past the buffer.
std::optional<std::span<const std::uint8_t>> gpmf_box_contents(std::span<const std::uint8_t> buffer, std::size_t p) {
    if (p < 4) return std::nullopt;
    const std::uint64_t box_start = p - 4;
    const std::uint64_t size = load_u32_be(buffer.data() + box_start);
    if (size < 16 || size > buffer.size() - box_start) return std::nullopt;
    return buffer.subspan(static_cast<std::size_t>(box_start + 16), static_cast<std::size_t>(size - 16));
}

}  // namespace

std::optional<GoProState> detect_file(std::span<const std::uint8_t> buffer, const ParseOptions& options) {
    std::optional<GoProState> answer;
    if (buffer.size() > 8 && std::memcmp(buffer.data(), "DEVC", 4) == 0) {
        // The buffer of a large file is its head and tail joined: only the items of the
        // head that decode count, up to where the join cuts one.
        if (auto tags = klv::parse_gpmf_leading_tags(buffer, TagGroup::Default, true, options)) {
            answer = state_of(std::move(tags).value());
            answer->is_raw_gpmf = true;
        }
    }
    if (const auto p = find(buffer, "GPMFDEVC")) {
        answer = GoProState{};
        if (const auto contents = gpmf_box_contents(buffer, *p)) {
            // The file-level block is read whole: the caller's filters are for the samples.
            if (auto tags = klv::parse_gpmf_tags(*contents, TagGroup::Default, true, ParseOptions{}))
                answer = state_of(std::move(tags).value());
        }
    } else if (find(buffer, "GoPro MET")) {
        answer = GoProState{};
    }
    if (!answer || !answer->model) {
        if (const auto q = find(buffer, "GPRO")) {
            const auto window = buffer.subspan(*q, std::min(kModelWindow, buffer.size() - *q));
            if (auto model = util::find_between(window, "HERO", 0, -4)) {
                if (!answer) answer = GoProState{};
                answer->model = std::move(model);
            }
        }
    }
    return answer;
}

std::optional<GoProState> detect_for_probe(const DetectInput& in) { return detect_file(in.buffer, in.options); }

}  // namespace motilog::gopro
