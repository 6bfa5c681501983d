#pragma once
// GPMF: big-endian key-length-value items, each an 8-byte header (key, type character,
// structure size, repeat) and a payload padded to 4 bytes; type 0 marks a container whose
// payload is again a stream. The walk turns every leaf into a tag whose value stays the
// item's bytes until it is first read.
#include "motilog/io.hpp"
#include "motilog/tags_impl/tag_filter.hpp"
#include "motilog/tags_impl/tags.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace motilog::gopro::klv {

using FourCC = std::array<std::uint8_t, 4>;

struct KlvHeader {
    FourCC key{};
    std::uint8_t data_type = 0;  // a type character; 0 is a container
    std::uint32_t struct_size = 0;
    std::uint32_t repeat = 0;
    // The preceding TYPE text of a "?" item, which the walk fills in.
    std::optional<std::string> complex_type;

    std::uint64_t payload_size() const { return std::uint64_t{struct_size} * repeat; }
};

// The longest item a header can state: its 8 bytes and 255 × 65535 payload bytes.
inline constexpr std::uint64_t kLongestItem = 8 + 255ULL * 65535;
// Containers nested deeper than this fail the stream: every level costs only 8 bytes of input.
inline constexpr int kMaxNesting = 32;
// The length prefix of an expanded TYPE text is 16 bits.
inline constexpr std::size_t kMaxComplexTypeLength = 0xFFFF;

std::uint32_t fourcc_number(const FourCC& key);

// Each byte as the character of that code (U+0000 to U+00FF), in UTF-8.
std::string latin1_text(std::span<const std::uint8_t> bytes);

// One header at the cursor, which then stands at the payload. UnexpectedEof for a run under
// 8 bytes, a header cut short ("failed to fill whole buffer"), and a payload longer than
// the bytes after the header (logged as "Invalid tag: KEY, len: N, Available: M").
IoResult<KlvHeader> parse_gpmf_klv_header(ByteCursor& cursor);

// The value of one leaf: `item` runs from its header to the end of its payload, without
// padding. Only the kind is chosen here; the bytes are decoded on first read.
tags_impl::TagValue decode_gpmf_value(const KlvHeader& header, std::span<const std::uint8_t> item);

// "f[3]L" is "fffL": "[n]" repeats the character before it; counts that are empty, not
// decimal or before any character add nothing. None when the result would not fit the
// 16-bit length that prefixes it in the value.
std::optional<std::string> expand_gpmf_complex_type(std::string_view text);

tags_impl::TagKey key_for_fourcc(const FourCC& key);

// What the "?" items of one file may spend on copies of their expanded TYPE text (up to
// 64 KiB each): an allowance, and 16 bytes for each byte of stream decoded so far. Later
// items of that kind stay unknown. Shared by all the streams of a file, so that a file of
// many small streams cannot multiply its size stream by stream.
class ExpansionBudget {
public:
    static constexpr std::uint64_t kAllowance = 1ULL << 20;
    static constexpr std::uint64_t kPerStreamByte = 16;

    void grant(std::uint64_t stream_bytes) { left_ += kPerStreamByte * stream_bytes; }
    bool spend(std::uint64_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }

private:
    std::uint64_t left_ = kAllowance;
};
tags_impl::TagGroup group_for_container(const FourCC& last_key);

// Every leaf of the stream `data` as a tag of `group` (the leaves directly in `data`) or of
// its container's group: `inherit_group` keeps `group` for every container, otherwise each
// container is named after its last item. All tags, or the first header error anywhere.
IoResult<tags_impl::GroupedTags> parse_gpmf_tags(std::span<const std::uint8_t> data, const tags_impl::TagGroup& group,
                                                 bool inherit_group, const tags_impl::ParseOptions& options);
// The items from the start of `data` up to the first that cannot be decoded, or the first
// one's error: the head of a stream whose end is cut or joined to other bytes.
IoResult<tags_impl::GroupedTags> parse_gpmf_leading_tags(std::span<const std::uint8_t> data,
                                                         const tags_impl::TagGroup& group, bool inherit_group,
                                                         const tags_impl::ParseOptions& options);
// The same as `parse_gpmf_tags`, drawing on the budget of the file that `data` is one stream of.
IoResult<tags_impl::GroupedTags> parse_gpmf_tags(std::span<const std::uint8_t> data, const tags_impl::TagGroup& group,
                                                 bool inherit_group, const tags_impl::ParseOptions& options,
                                                 ExpansionBudget& budget);

// "2023-12-31 23:59:59.999 UTC" of milliseconds since 1970 (no fraction when it is 0).
std::string format_gpmf_date(const std::uint64_t& millis);

}  // namespace motilog::gopro::klv
