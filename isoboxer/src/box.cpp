/*
 * Reads the box structure of an ISO media file from a byte source and presents a box as a bounded
 * view of its content. next_child_box reads a header from the parent and wraps the parent in a
 * BoxReader, itself a ByteSource, so a nested read passes through the enclosing boxes and each
 * deducts it from its own budget. Parent and child share one read position: a child must be read
 * or skipped to its end before the next header is taken from the parent. The size a header claims
 * does not by itself decide how much memory is reserved.
 */
#include "isoboxer/box.hpp"

#include "isoboxer/debug_text.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

namespace isoboxer {
namespace {

constexpr const char* kTarget = "isoboxer";
constexpr std::size_t kScratchSize = 8192;  // bytes per skip request

// Reads until the buffer is full or the data ends; interrupted requests are repeated.
Result<std::size_t> read_fully(ByteSource& source, std::span<std::uint8_t> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        auto n = source.read(buffer.subspan(got));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return vbase::err(Error::from_io_error(std::move(n).error()));
        }
        // A larger count would push got past the buffer and make the next subspan invalid.
        VCHECK(*n <= buffer.size() - got, "byte source returned more bytes than asked for");
        // The end of the data is no error here; the caller compares the returned count with what
        // it needs.
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

}  // namespace

// The budget is the size without the header: size 24 with offset 8 leaves 16 bytes. An mdat of
// unknown size has size 0, below its offset, and gets none. It is computed from the member because
// the parameter has been moved from.
BoxReader::BoxReader(ByteSource& parent, BoxHeader head, int depth)
    : parent_(parent), head_(std::move(head)), bytes_left_(head_.size >= head_.offset ? head_.size - head_.offset : 0),
      depth_(depth) {
    VCHECK(depth_ <= kMaxBoxDepth, "box nesting {} beyond the readers' grammar", depth_);
}

BoxReader::BoxReader(BoxReader&& other) noexcept
    : parent_(other.parent_), head_(std::move(other.head_)), bytes_left_(other.bytes_left_), depth_(other.depth_) {
    // The emptied reader yields no more bytes, and its destructor reports none as dropped.
    other.bytes_left_ = 0;
}

// Only logs. The parent is not moved past the unread bytes, so whoever wants the next sibling must
// skip them first.
BoxReader::~BoxReader() {
    if (bytes_left_ > 0)
        VLOG_DEBUG(kTarget, "Dropping {} bytes in '{}'", bytes_left_, FourCC::from_type(head_.name).text());
}

vbase::Result<std::size_t, IoError> BoxReader::read(std::span<std::uint8_t> buffer) {
    if (bytes_left_ == 0 || buffer.empty()) return std::size_t{0};
    // The minimum is taken in 64 bits before narrowing, so a huge budget is not cut off where
    // size_t is smaller. With 16 bytes left, a request for 100 becomes one for 16.
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_left_));
    auto n = parent_.read(buffer.first(limit));
    if (n) {
        VCHECK(*n <= limit, "byte source returned more bytes than asked for");
        bytes_left_ -= *n;
    }
    // An error leaves the budget as it was, so an interrupted read can simply be repeated.
    return n;
}

// Through nested readers this becomes the smallest budget on the way down to the underlying
// source.
std::uint64_t BoxReader::remaining_bound() const { return std::min(bytes_left_, parent_.remaining_bound()); }

// A source that is not a BoxReader counts as depth 0, so top-level boxes get depth 1.
int source_depth(const ByteSource& source) {
    const auto* box = dynamic_cast<const BoxReader*>(&source);
    return box ? box->depth() : 0;
}

// On a short source the bytes that did arrive are consumed all the same.
Result<void> read_exact(ByteSource& source, std::span<std::uint8_t> buffer) {
    VTRY(const std::size_t got, read_fully(source, buffer));
    if (got < buffer.size()) return fail_eof();
    return {};
}

Result<std::uint8_t> read_u8(ByteSource& source) {
    std::uint8_t b = 0;
    VTRY_VOID(read_exact(source, {&b, 1}));
    return b;
}

Result<std::uint16_t> be_u16(ByteSource& source) {
    std::array<std::uint8_t, 2> b{};
    VTRY_VOID(read_exact(source, b));
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

Result<std::uint32_t> be_u32(ByteSource& source) {
    std::array<std::uint8_t, 4> b{};
    VTRY_VOID(read_exact(source, b));
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

Result<std::uint64_t> be_u64(ByteSource& source) {
    std::array<std::uint8_t, 8> b{};
    VTRY_VOID(read_exact(source, b));
    std::uint64_t v = 0;
    for (const auto byte : b) v = (v << 8) | byte;
    return v;
}

Result<VersionFlags> read_fullbox_version_flags(ByteSource& source) {
    VersionFlags vf;
    VTRY(vf.version, read_u8(source));
    // The flags are 24 bits, high byte first: 00 01 02 gives 0x000102.
    for (int i = 0; i < 3; ++i) {
        VTRY(const std::uint8_t b, read_u8(source));
        vf.flags = (vf.flags << 8) | b;
    }
    return vf;
}

Result<BoxHeader> read_box_header(ByteSource& source) {
    BoxHeader head;
    VTRY(const std::uint32_t size32, be_u32(source));
    VTRY(const std::uint32_t code, be_u32(source));
    head.name = box_type_from_fourcc(code);
    // Only mdat may have size 0. It stays in head.size as the mark of an unknown size, which
    // skip_box_content refuses.
    if (size32 == 0 && head.name != BoxType::mdat) return fail_unsupported("unknown sized box");
    if (size32 == 1) {
        VTRY(head.size, be_u64(source));
    } else {
        head.size = size32;
    }
    VLOG_TRACE(kTarget, "read_box_header: name: {}, size: {}", debug_text(head.name), head.size);
    head.offset = size32 == 1 ? 16 : 8;
    // The extended type is read exactly: a source that returns short reads in the middle of
    // the data (a buffered view at a refill boundary) must not end the walk early.
    if (head.name == BoxType::uuid && head.size >= head.offset + 16) {
        std::array<std::uint8_t, 16> uuid{};
        auto got = read_exact(source, uuid);
        if (!got) {
            if (got.error().kind() == ErrorKind::UnexpectedEOF) VLOG_DEBUG(kTarget, "malformed uuid (short read)");
            return vbase::err(std::move(got).error());
        }
        head.uuid = uuid;
        head.offset += 16;
    }
    // The size must cover the header: 8 is valid and empty, 7 is BoxBadSize, and a 64-bit size of
    // 15 is BoxBadWideSize. The unknown-sized mdat is exempt.
    if (size32 != 0 && head.size < head.offset)
        return fail(size32 == 1 ? Status::BoxBadWideSize : Status::BoxBadSize);
    return head;
}

Result<std::optional<BoxReader>> next_child_box(ByteSource& parent) {
    auto head = read_box_header(parent);
    if (!head) {
        // Data that ends inside a header also ends the walk without an error, so 5 stray bytes
        // after the last child are read and ignored.
        if (head.error().kind() == ErrorKind::UnexpectedEOF) return std::optional<BoxReader>{};
        return vbase::err(std::move(head).error());
    }
    return std::optional<BoxReader>(std::in_place, parent, std::move(*head), source_depth(parent) + 1);
}

Result<void> skip_bytes(ByteSource& source, std::uint64_t n) {
    std::array<std::uint8_t, kScratchSize> scratch;
    while (n > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, scratch.size()));
        auto got = source.read({scratch.data(), want});
        if (!got) {
            if (got.error().kind == IoErrorKind::Interrupted) continue;
            return vbase::err(Error::from_io_error(std::move(got).error()));
        }
        // Running out of data early still counts as success; a later read will find the end.
        if (*got == 0) return {};
        n -= *got;
    }
    return {};
}

Result<void> skip_box_content(BoxReader& box) {
    VLOG_DEBUG(kTarget, "{} (skipped)", debug_text(box.head()));
    if (box.head().size < box.head().offset) return fail_unsupported("Skipping past unknown sized box");
    // Guards the meaning of the call: the whole content is skipped, so nothing may have been read
    // yet. Use skip_box_remain for a box already begun.
    VCHECK(box.head().size - box.head().offset == box.bytes_left(), "skip_box_content on a box already read from");
    return skip_bytes(box, box.bytes_left());
}

Result<void> skip_box_remain(BoxReader& box) {
    VLOG_DEBUG(kTarget, "remain {} (skipped) in {}", box.bytes_left(), debug_text(box.head()));
    return skip_bytes(box, box.bytes_left());
}

// Consumes nothing; it tells a parser that should have used the whole content whether it did.
Result<void> check_parser_state(const BoxReader& box) {
    if (box.bytes_left() > 0) {
        VLOG_DEBUG(kTarget, "bad parser state: {} content bytes left", box.bytes_left());
        return fail(Status::CheckParserStateErr);
    }
    return {};
}

namespace {

// Appends what arrives, up to `limit` bytes, to `out`, whose first reservation is capped by
// what the source can still deliver; growth beyond it happens only as bytes arrive.
Result<void> read_into(ByteSource& source, Bytes& out, std::uint64_t limit) {
    // The limit may be a claimed box size or, from read_to_end, kUnknownRemaining, so it cannot be
    // reserved as it stands. A box claiming 4 GiB over a source that reports 1000 bytes remaining
    // reserves at most 1000.
    std::uint64_t first = std::min(limit, source.remaining_bound());
    first = std::min(first, kMaxUpfrontReservation);
    try {
        out.reserve(static_cast<std::size_t>(first));
    } catch (const std::exception&) {
        return vbase::err(Error::io(IoError::other("reserve allocation failed")));
    }
    std::array<std::uint8_t, kScratchSize> chunk;
    std::uint64_t left = limit;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        auto got = source.read({chunk.data(), want});
        if (!got) {
            if (got.error().kind == IoErrorKind::Interrupted) continue;
            return vbase::err(Error::from_io_error(std::move(got).error()));
        }
        // Stops quietly with fewer bytes than the limit; read_buf turns that into an error,
        // read_to_end accepts it.
        if (*got == 0) break;
        try {
            out.insert(out.end(), chunk.data(), chunk.data() + *got);
        } catch (const std::exception&) {
            return vbase::err(Error::io(IoError{IoErrorKind::OutOfMemory, "out of memory", nullptr}));
        }
        left -= *got;
    }
    return {};
}

}  // namespace

Result<Bytes> read_buf(ByteSource& source, std::uint64_t n) {
    Bytes out;
    VTRY_VOID(read_into(source, out, n));
    if (out.size() != n) return fail(Status::ReadBufErr);
    return out;
}

Result<Bytes> read_to_end(ByteSource& source) {
    Bytes out;
    VTRY_VOID(read_into(source, out, kUnknownRemaining));
    return out;
}

Result<void> write_be_u32(Bytes& out, std::uint32_t value) {
    try {
        // With the room reserved first, the push_backs below cannot reallocate, so either all four
        // bytes are appended or none.
        out.reserve(out.size() + 4);
    } catch (const std::exception&) {
        return vbase::err(Error::io(IoError::other("extend_from_slice failed")));
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    return {};
}

namespace {

struct ItemPayloads {
    std::vector<Bytes> payloads;
};

Result<void> read_data_child(BoxReader& data, ItemPayloads& ctx) {
    // The header length again: 8 covers the type indicator and locale of a plain header; a
    // 64-bit size header therefore drops 8 payload bytes too.
    VTRY_VOID(skip_bytes(data, data.head().offset));
    // Takes whatever the skip left: a plain data box of 17 bytes has 9 of content, drops 8 and
    // keeps 1. If nothing is left, an empty payload is still added.
    VTRY(Bytes payload, read_buf(data, data.bytes_left()));
    return push(ctx.payloads, std::move(payload));
}

constexpr std::array<ChildHandler<ItemPayloads>, 1> kItemTable{{{BoxType::data, read_data_child}}};

}  // namespace

Result<std::vector<Bytes>> read_item_data_payloads(BoxReader& item) {
    ItemPayloads ctx;
    VTRY_VOID(walk_children(item, kItemTable, ctx));
    // A member of a local is not moved implicitly on return, so without std::move the payloads
    // would be copied.
    return std::move(ctx.payloads);
}

Result<std::optional<bool>> read_item_flag(BoxReader& item) {
    VTRY(const auto payloads, read_item_data_payloads(item));
    // The last data child decides, by its first byte alone: 1 is true, any other value false. No
    // data child, or an empty last one, gives no value.
    if (payloads.empty() || payloads.back().empty()) return std::optional<bool>{};
    return std::optional<bool>(payloads.back()[0] == 1);
}

}  // namespace isoboxer
