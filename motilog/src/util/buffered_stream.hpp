#pragma once
// A read buffer in front of a byte source or a seekable stream, for readers that take many
// small reads, many of them at offsets close to each other.
#include "motilog/io.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::util {

// Serves small reads from one buffer that each refill fills with a single read of the
// inner source; reads at least as large as the buffer go straight through. Its position is
// the inner position less the bytes still unread in the buffer. A seek that lands inside
// the buffer (or at its end) keeps it and asks nothing of the inner stream; any other seek
// empties the buffer and seeks the inner stream. `read_exact` fills until it has all the
// bytes or the data ends.
//
// Over a forward-only source the position counts from where the source stood when the
// reader was made, and a seek that leaves the buffer fails with an Unsupported error.
//
// A walk that skips long values between short records would read a whole buffer after each
// skip to use a few bytes of it: after a seek that left the buffer, and until a seek moves
// the position inside it again, `limit_next_refill(n)` makes the next refill read only n
// bytes (or what the read causing it asks for, when that is more). Elsewhere the limit is
// dropped unused, so that a dense run of records keeps its whole-buffer reads.
class BufferedReader final : public SeekableStream {
public:
    BufferedReader(ByteSource& inner, std::size_t capacity);
    BufferedReader(SeekableStream& inner, std::size_t capacity);

    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    IoResult<std::size_t> read(std::span<std::uint8_t> into) override;
    IoResult<std::uint64_t> seek(SeekFrom to) override;

    // The bytes the caller needs before it next seeks; holds for the next refill only.
    void limit_next_refill(std::uint64_t n) { refill_limit_ = n; }

private:
    IoResult<std::uint64_t> inner_position();
    void advance_inner(std::size_t n);
    std::size_t refill_size(std::size_t asked);

    ByteSource& inner_;
    SeekableStream* seekable_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // next unread byte of buffer_
    std::size_t end_ = 0;    // bytes held; buffer_[end_ - 1] lies just before the inner position
    std::optional<std::uint64_t> inner_position_;
    bool sparse_ = false;  // the last seek left the buffer
    std::optional<std::uint64_t> refill_limit_;
};

}  // namespace motilog::util
