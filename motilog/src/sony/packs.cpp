// The pack walk of one real-time metadata block.
#include "motilog/sony/rtmd_tags.hpp"
#include "motilog/sony/sony.hpp"
#include "vbase/log.hpp"

namespace motilog::sony {

using tags_impl::GroupedTags;

namespace {

constexpr std::string_view kLogTarget = "motilog::sony";
// The block itself is walked at depth 0, so 32 nested sets are read and a 33rd fails the block.
// The bound keeps the recursion of `walk` from using up the stack.
constexpr int kMaxDepth = 32;  // nested local sets; each level costs a crafted block 4 bytes

// Big-endian: the bytes 81 06 give 0x8106. Nothing is checked here, so the caller must know that
// two bytes remain at `at`.
std::uint16_t load_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// A pack is a two-byte tag, a two-byte length and the value: 81 0B 00 02 03 20 is tag 0x810B with
// two value bytes and moves `p` on by 6. A null `budget` means no limit.
IoResult<GroupedTags> walk(std::span<const std::uint8_t> bytes, const ParseOptions& options, int depth,
                           RtmdBudget* budget) {
    if (depth > kMaxDepth)
        return vbase::err(IoError{IoErrorKind::InvalidData,
                                  fmt::format("local sets nested deeper than {} levels", kMaxDepth), {}});
    GroupedTags tags;
    const std::size_t n = bytes.size();
    std::size_t p = 0;
    while (p < n) {
        if (n - p < 2) return vbase::err(unexpected_eof("failed to fill whole buffer"));
        const std::uint16_t tag = load_u16(bytes, p);
        if (tag == 0x0000 || tag == 0xFFFF) break;
        // These packs have no length field and are passed over as 16 bytes. The step may carry `p`
        // beyond `n`, which ends the loop without an error.
        if (tag == 0x060E) {
            p += 16;
            continue;
        }
        if (n - p < 4) return vbase::err(unexpected_eof("failed to fill whole buffer"));
        const std::size_t length = load_u16(bytes, p + 2);
        const std::size_t available = n - (p + 4);
        // An overlong value ends this level only: the tags gathered so far are kept, and an
        // enclosing set goes on with its next pack.
        if (length > available) {
            VLOG_WARN(kLogTarget, "Invalid tag: {:02x}, len: {}, Available: {}", tag, length, available);
            break;
        }
        const auto value = bytes.subspan(p + 4, length);
        if (tag == 0x8300) {
            VTRY(GroupedTags inner, walk(value, options, depth + 1, budget));
            // The inner walk applied the filters already.
            for (auto& [group, table] : inner) {
                // A key already present is replaced, so the nested set wins over earlier packs of
                // this level.
                auto& into = tags[group];
                for (auto& [key, description] : table) into.insert_or_assign(key, std::move(description));
            }
        } else if (!budget || budget->spend(length)) {
            auto description = rtmd_tags::rtmd_tag_table(tag, value);
            description.native_id = tag;
            tags_impl::add_tag(tags, std::move(description), options);
        }
        p += 4 + length;
    }
    return tags;
}

}  // namespace

// A refused pack takes nothing from the balance, so a smaller one after it can still fit.
bool RtmdBudget::spend(std::uint64_t value_bytes) {
    const std::uint64_t cost = kTagCost + value_bytes;
    if (cost <= left_) {
        left_ -= cost;
        return true;
    }
    if (!warned_) VLOG_WARN(kLogTarget, "The file's metadata packs exceed the memory allowed for them: later packs are left out");
    warned_ = true;
    return false;
}

IoResult<GroupedTags> parse_rtmd_packs(std::span<const std::uint8_t> bytes, const ParseOptions& options) {
    return walk(bytes, options, 0, nullptr);
}

IoResult<GroupedTags> parse_rtmd_packs(std::span<const std::uint8_t> bytes, const ParseOptions& options,
                                       RtmdBudget& budget, std::optional<std::uint64_t> block_bytes) {
    // Granted before the walk, so that a block's own size helps to pay for its packs, even where
    // `bytes` is only its head.
    budget.grant(block_bytes.value_or(bytes.size()));
    return walk(bytes, options, 0, &budget);
}

// `from` stays at the first incomplete pack, so a call with a longer head resumes there. False
// means that no end tag has been reached yet.
bool rtmd_walk_ends_in(std::span<const std::uint8_t> head, std::size_t& from) {
    // The steps of `walk` at its top level; a set's packs lie inside its value.
    const std::size_t n = head.size();
    while (from < n) {
        if (n - from < 2) return false;
        const std::uint16_t tag = load_u16(head, from);
        if (tag == 0x0000 || tag == 0xFFFF) return true;
        if (tag == 0x060E) {
            from += 16;
            continue;
        }
        if (n - from < 4) return false;
        const std::size_t length = load_u16(head, from + 2);
        if (length > n - (from + 4)) return false;
        from += 4 + length;
    }
    return false;
}

}  // namespace motilog::sony
