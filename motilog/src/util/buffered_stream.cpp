/*
 * Serves reads and seeks from a window over an inner source, where begin_ to end_ marks the unread
 * bytes and the inner position lies just past the last byte held. A read refills the window once
 * it is used up, and a seek either moves begin_ within the window or empties it and moves the
 * inner stream. Both depend on inner_position_ following each inner read and seek, since the
 * window's place in the data is worked out from it. The seeks also set sparse_, which decides
 * whether the next refill honours a requested limit.
 */
#include "motilog/util/buffered_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace motilog::util {

// The position starts at 0 here, so inner_position() never has to ask seekable_, which stays null
// for a forward-only source.
BufferedReader::BufferedReader(ByteSource& inner, std::size_t capacity)
    : inner_(inner), buffer_(std::max<std::size_t>(capacity, 1)), inner_position_(0) {}

BufferedReader::BufferedReader(SeekableStream& inner, std::size_t capacity)
    : inner_(inner), seekable_(&inner), buffer_(std::max<std::size_t>(capacity, 1)) {}

IoResult<std::uint64_t> BufferedReader::inner_position() {
    // Asked once, then followed: nobody else moves the inner stream while we read it.
    if (!inner_position_) {
        VTRY(const std::uint64_t at, seekable_->position());
        inner_position_ = at;
    }
    return *inner_position_;
}

// Until the position is known there is nothing to add to: the first query to the stream already
// counts the bytes read before it.
void BufferedReader::advance_inner(std::size_t n) {
    if (inner_position_) *inner_position_ += n;
}

std::size_t BufferedReader::refill_size(std::size_t asked) {
    // The limit is taken out even when it goes unused, so an old one cannot shrink a later refill.
    const std::optional<std::uint64_t> limit = std::exchange(refill_limit_, std::nullopt);
    if (!sparse_ || !limit) return buffer_.size();
    // read() sends requests of the buffer's size or more around it, so `asked` stays below the
    // upper bound, as clamp requires. With a buffer of 4096 and 8 bytes asked, a limit of 100
    // reads 100, a limit of 2 reads 8 and a limit of 10000 reads 4096.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, asked, buffer_.size()));
}

IoResult<std::size_t> BufferedReader::read(std::span<std::uint8_t> into) {
    if (begin_ == end_) {
        if (into.size() >= buffer_.size()) {
            // Going around the buffer leaves it behind the inner position: drop it.
            begin_ = end_ = 0;
            VTRY(const std::size_t n, inner_.read(into));
            advance_inner(n);
            return n;
        }
        VTRY(const std::size_t n, inner_.read(std::span(buffer_).first(refill_size(into.size()))));
        advance_inner(n);
        begin_ = 0;
        end_ = n;
    }
    // May give fewer bytes than asked for, as one call does not join the rest of the buffer with a
    // new refill. At the end of the data the refill brings 0 bytes, and so 0 is returned.
    const std::size_t n = std::min(into.size(), end_ - begin_);
    std::memcpy(into.data(), buffer_.data() + begin_, n);
    begin_ += n;
    return n;
}

IoResult<std::uint64_t> BufferedReader::seek(SeekFrom to) {
    if (to.origin == SeekFrom::Origin::End) {
        if (!seekable_)
            return vbase::err(IoError{IoErrorKind::Unsupported, "seek from the end of a forward-only source", {}});
        VTRY(const std::uint64_t at, seekable_->seek(to));
        begin_ = end_ = 0;
        inner_position_ = at;
        sparse_ = true;
        return at;
    }
    VTRY(const std::uint64_t inner_at, inner_position());
    // With the inner stream at 1000 and 200 bytes held, the buffer starts at 800; if begin_ is 50,
    // the reader stands at 850. A seek to 900 then just sets begin_ to 100.
    const std::uint64_t buffer_start = inner_at - end_;
    std::uint64_t target = 0;
    if (to.origin == SeekFrom::Origin::Start) {
        target = static_cast<std::uint64_t>(to.offset);
    } else {
        const std::uint64_t here = buffer_start + begin_;
        // Adding 1 before the negation and again after it keeps the lowest 64-bit offset from
        // overflowing.
        if (to.offset < 0 && static_cast<std::uint64_t>(-(to.offset + 1)) + 1 > here)
            return vbase::err(IoError{IoErrorKind::InvalidInput, "invalid seek to a negative position", {}});
        target = here + static_cast<std::uint64_t>(to.offset);
    }
    if (target >= buffer_start && target <= inner_at) {
        // A position query, a seek to where the reader stands, tells nothing of the walk.
        if (target != buffer_start + begin_) sparse_ = false;
        begin_ = static_cast<std::size_t>(target - buffer_start);
        return target;
    }
    if (!seekable_)
        return vbase::err(IoError{IoErrorKind::Unsupported, "seek outside the buffer of a forward-only source", {}});
    // Relative seeks go to the inner stream as absolute ones, because it stands ahead of the
    // reader by the unread bytes.
    VTRY(const std::uint64_t at, seekable_->seek(SeekFrom::start(target)));
    begin_ = end_ = 0;
    inner_position_ = at;
    sparse_ = true;
    return at;
}

}  // namespace motilog::util
