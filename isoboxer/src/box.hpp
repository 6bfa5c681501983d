#pragma once
// The box layer: headers, the bounded reader of one box's content, skipping, the content
// check, fixed-width reads, counted byte buffers, the capped reservation helper, and the one
// walker over a box's children that every box reader uses.
#include "isoboxer/box_type.hpp"
#include "isoboxer/error.hpp"
#include "isoboxer/source.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace isoboxer {

using Bytes = std::vector<std::uint8_t>;

// The largest piece reserved before any byte has arrived, whatever a size in the file says;
// beyond it a list or buffer grows as its data comes in.
inline constexpr std::uint64_t kMaxUpfrontReservation = std::uint64_t{64} << 20;  // bytes

struct BoxHeader {
    BoxType name{};
    std::uint64_t size = 0;    // whole box, header included; 0 only for an mdat of unknown size
    std::uint64_t offset = 0;  // header length: 8, 16, 24 or 32
    std::optional<std::array<std::uint8_t, 16>> uuid;
};

// The nesting of the box grammar is fixed by the readers (the deepest path is
// moov/trak/mdia/minf/stbl/stsd/entry/sinf/schi/tenc), so this bound is an invariant of the
// code, never reached by input.
inline constexpr int kMaxBoxDepth = 16;

// One box being read. Reads pass to the parent at most the bytes left in this box, so
// neither this box's reader nor any nested one can read past its end or its ancestors' ends.
// While it lives it has exclusive use of its parent.
class BoxReader final : public ByteSource {
public:
    BoxReader(ByteSource& parent, BoxHeader head, int depth);
    BoxReader(BoxReader&& other) noexcept;
    BoxReader& operator=(BoxReader&&) = delete;
    // Logs "Dropping {} bytes in '{}'" when content was left unread.
    ~BoxReader() override;

    const BoxHeader& head() const { return head_; }
    BoxType name() const { return head_.name; }
    std::uint64_t bytes_left() const { return bytes_left_; }
    int depth() const { return depth_; }

    vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    std::uint64_t remaining_bound() const override;

private:
    ByteSource& parent_;
    BoxHeader head_;
    std::uint64_t bytes_left_;
    int depth_;
};

int source_depth(const ByteSource& source);

// Reads a header; UnexpectedEOF when the data ends inside it.
Result<BoxHeader> read_box_header(ByteSource& source);
// The next child of `parent` (a BoxReader or the top-level source), or none at the end of
// the children: a header cut short anywhere, a short uuid extended type included, ends them.
Result<std::optional<BoxReader>> next_child_box(ByteSource& parent);

Result<void> read_exact(ByteSource& source, std::span<std::uint8_t> buffer);
Result<std::uint8_t> read_u8(ByteSource& source);
Result<std::uint16_t> be_u16(ByteSource& source);
Result<std::uint32_t> be_u32(ByteSource& source);
Result<std::uint64_t> be_u64(ByteSource& source);

struct VersionFlags {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;  // 24 bits
};
Result<VersionFlags> read_fullbox_version_flags(ByteSource& source);

// Discards up to n bytes through a scratch buffer; the end of the data stops it quietly.
Result<void> skip_bytes(ByteSource& source, std::uint64_t n);
// A box not read from: "{:?} (skipped)", then its whole content is discarded.
Result<void> skip_box_content(BoxReader& box);
// "remain {} (skipped) in {:?}", then whatever is left of the box is discarded.
Result<void> skip_box_remain(BoxReader& box);
// InvalidData(CheckParserStateErr) when content is left unread.
Result<void> check_parser_state(const BoxReader& box);

// Exactly n bytes, or InvalidData(ReadBufErr) when fewer arrive.
Result<Bytes> read_buf(ByteSource& source, std::uint64_t n);
// Everything up to the end of the source, however much arrives.
Result<Bytes> read_to_end(ByteSource& source);
// Appends `value` as 4 big-endian bytes.
Result<void> write_be_u32(Bytes& out, std::uint32_t value);

// The one reservation helper: reserves at most what the bytes still to come can hold
// (min(count, bound / entry_size)), so that a count taken from the file never reserves more
// than the data can fill; when the data is short, the reads that follow fail with the
// parser's own errors for it.
// Only a real allocation failure gives OutOfMemory.
template <typename T>
Result<void> reserve_entries(std::vector<T>& list, std::uint64_t count, const ByteSource& source,
                             std::uint64_t entry_size) {
    const std::uint64_t bound = source.remaining_bound();
    std::uint64_t n = count;
    if (bound != kUnknownRemaining && entry_size > 0) n = std::min(n, bound / entry_size);
    n = std::min<std::uint64_t>(n, kMaxUpfrontReservation / sizeof(T));
    try {
        list.reserve(list.size() + static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return fail_oom();
    } catch (const std::length_error&) {
        return fail_oom();
    }
    return {};
}

// Growth of a list that grows with the input.
template <typename T, typename U>
Result<void> push(std::vector<T>& list, U&& value) {
    try {
        list.push_back(std::forward<U>(value));
    } catch (const std::bad_alloc&) {
        return fail_oom();
    } catch (const std::length_error&) {
        return fail_oom();
    }
    return {};
}

// Item data payloads: one byte list per `data` child, in file order.
Result<std::vector<Bytes>> read_item_data_payloads(BoxReader& item);
// The last payload's first byte equal to 1; none without a payload or with an empty one.
Result<std::optional<bool>> read_item_flag(BoxReader& item);

// The walker over a box's children. Each child goes to the handler of its type, or is
// skipped whole; after a handled child the content check runs, except in the three
// containers (mvex, schi, wave) whose children are released with unread bytes instead.
enum class ChildCheck : std::uint8_t { Check, NoCheck };

template <typename Ctx>
struct ChildHandler {
    BoxType type;
    Result<void> (*read)(BoxReader& child, Ctx& ctx);
};

template <typename Ctx, std::size_t N>
const ChildHandler<Ctx>* find_handler(const std::array<ChildHandler<Ctx>, N>& table, BoxType type) {
    for (const auto& handler : table)
        if (handler.type == type) return &handler;
    return nullptr;
}

// `unhandled` takes the children of types the table does not name (default: skipped whole);
// `after_child` runs once a child has passed its check.
template <typename Ctx, std::size_t N, typename After, typename Unhandled>
Result<void> walk_children(ByteSource& parent, const std::array<ChildHandler<Ctx>, N>& table, Ctx& ctx,
                           ChildCheck check, After after_child, Unhandled unhandled) {
    for (;;) {
        VTRY(auto child, next_child_box(parent));
        if (!child) return {};
        if (const auto* handler = find_handler(table, child->name())) {
            VTRY_VOID(handler->read(*child, ctx));
        } else {
            VTRY_VOID(unhandled(*child, ctx));
        }
        if (check == ChildCheck::Check) VTRY_VOID(check_parser_state(*child));
        VTRY_VOID(after_child(*child));
    }
}

template <typename Ctx, std::size_t N, typename After>
Result<void> walk_children(ByteSource& parent, const std::array<ChildHandler<Ctx>, N>& table, Ctx& ctx,
                           ChildCheck check, After after_child) {
    return walk_children(parent, table, ctx, check, after_child,
                         [](BoxReader& child, Ctx&) { return skip_box_content(child); });
}

template <typename Ctx, std::size_t N>
Result<void> walk_children(ByteSource& parent, const std::array<ChildHandler<Ctx>, N>& table, Ctx& ctx,
                           ChildCheck check = ChildCheck::Check) {
    return walk_children(parent, table, ctx, check, [](const BoxReader&) -> Result<void> { return {}; });
}

}  // namespace isoboxer
