#pragma once
// The box tree of a large MP4 or MOV stream without its media data. Streams up to 10 MiB go
// to the box parser whole, from memory, their zero track timescales repaired as a larger
// one's are. Of larger ones only the first and last N bytes are read; the size
// of the first "mdat" box is shrunk by the bytes left out, garbage after the last complete
// box is cut, zero track timescales are repaired, and the parser reads that buffer. When the
// "mdat" size cannot be adjusted, the parser reads the real stream, cut at the end of its
// last complete top-level box.
//
// The box parser is reached through `MovieReader`: anything that reads a forward byte
// source into a movie, and turns our input/output errors into its own.
#include "motilog/io.hpp"
#include "motilog/util/buffered_stream.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::util {

inline constexpr std::uint64_t kMiB = 1ULL << 20;
inline constexpr std::uint64_t kWholeParseLimit = 10 * kMiB;
inline constexpr std::size_t kFullParseBuffer = 512 * 1024;

template <typename R>
concept MovieReader = requires(R& reader, ByteSource& source, IoError error) {
    typename R::Movie;
    typename R::Error;
    { reader.read_movie(source) } -> std::same_as<vbase::Result<typename R::Movie, typename R::Error>>;
    // An UnexpectedEof error becomes the parser's end-of-data error, any other its I/O error.
    { reader.io_error(std::move(error)) } -> std::same_as<typename R::Error>;
};

// The first `n` and the last `n` bytes of the stream in one buffer (the whole stream, up to
// 2n bytes, when 2n ≥ size). Never allocates more than the stream holds. On success the
// stream is left at offset 0.
IoResult<std::vector<std::uint8_t>> read_head_and_tail(SeekableStream& stream, std::uint64_t size, std::uint64_t n);

// Where the last complete, well-formed top-level box of `source` ends, walking from its
// current position. The source is left at offset 0 on every way out.
IoResult<std::uint64_t> find_valid_mp4_end(SeekableStream& source, std::uint64_t size);

// Repairs media-header timescales of 0 of the tracks named "GoPro MET" (1000) and
// "GoPro AAC" (48000), in place; never reads or writes outside `bytes`.
void patch_zero_timescale(std::span<std::uint8_t> bytes);

// Reads the inner stream up to `limit` bytes, repairing timescales in every area it fills.
class LimitedPatchingReader final : public ByteSource {
public:
    LimitedPatchingReader(SeekableStream& inner, std::uint64_t file_size, std::uint64_t bytes_read, std::uint64_t limit)
        : inner_(inner), file_size_(file_size), bytes_read_(bytes_read), limit_(limit) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override;

private:
    SeekableStream& inner_;
    [[maybe_unused]] std::uint64_t file_size_;
    std::uint64_t bytes_read_;
    std::uint64_t limit_;
};

namespace detail {

// N, the bytes read at each end of a stream of `size` bytes (more than 10 MiB), with the
// size an Insta360 trailer claims added in whole MiB (clamped to the stream size and to
// 1 GiB).
std::uint64_t head_and_tail_length(std::uint64_t size, std::optional<std::uint32_t> trailer_size);

// Which bytes the box parser is to read.
struct Mp4Source {
    enum class Kind { Stream, Buffer, LimitedStream };
    Kind kind = Kind::Stream;
    std::vector<std::uint8_t> buffer;  // Buffer: the adjusted head and tail
    std::uint64_t end = 0;             // LimitedStream: where the last complete box ends
};

IoResult<Mp4Source> plan_mp4_without_mdat(SeekableStream& stream, std::uint64_t size);

// Where the last complete top-level box ends, when bytes that are no box follow it (an
// Insta360 trailer, padding, a last box of size 0); the stream is left at offset 0.
std::optional<std::uint64_t> end_before_trailing_bytes(SeekableStream& stream, std::uint64_t size);

// The `size` bytes of a short stream, its zero timescales repaired; none when the stream
// holds more than that (a caller that did not know its size). The stream is left at offset 0.
IoResult<std::optional<std::vector<std::uint8_t>>> whole_short_stream(SeekableStream& stream, std::uint64_t size);

// A short clip may end in bytes the parser cannot walk, which the head-and-tail reading of a
// large one cuts: an Insta360 trailer, padding, or a last box of size 0 ("to the end of the
// file", as a camera that never went back to fix its "mdat" leaves it). When the whole
// clip does not parse, it is read again up to where the last complete box ends.
template <MovieReader R>
vbase::Result<typename R::Movie, typename R::Error> read_short_mp4(std::span<const std::uint8_t> bytes, R& reader) {
    auto memory = MemoryStream::borrowing(bytes);
    auto movie = reader.read_movie(memory);
    if (movie) return movie;
    const auto end = end_before_trailing_bytes(memory, bytes.size());
    if (!end) return movie;
    auto boxes = MemoryStream::borrowing(bytes.first(static_cast<std::size_t>(*end)));
    return reader.read_movie(boxes);
}

// The same over a stream whose size is not known to be its own.
template <MovieReader R>
vbase::Result<typename R::Movie, typename R::Error> read_short_mp4(SeekableStream& stream, std::uint64_t size,
                                                                   R& reader) {
    auto movie = reader.read_movie(stream);
    if (movie) return movie;
    const auto end = end_before_trailing_bytes(stream, size);
    if (!end) return movie;
    LimitedPatchingReader limited(stream, size, 0, *end);
    BufferedReader buffered(limited, kFullParseBuffer);
    return reader.read_movie(buffered);
}

}  // namespace detail

template <MovieReader R>
vbase::Result<typename R::Movie, typename R::Error> read_mp4_without_mdat(SeekableStream& stream, std::uint64_t size,
                                                                           R& reader) {
    if (size <= kWholeParseLimit) {
        auto whole = detail::whole_short_stream(stream, size);
        if (!whole) return vbase::err(reader.io_error(std::move(whole).error()));
        if (*whole) return detail::read_short_mp4(std::span<const std::uint8_t>(**whole), reader);
        return detail::read_short_mp4(stream, size, reader);
    }
    auto source = detail::plan_mp4_without_mdat(stream, size);
    if (!source) return vbase::err(reader.io_error(std::move(source).error()));
    switch (source->kind) {
        case detail::Mp4Source::Kind::Buffer: {
            MemoryStream memory(std::move(source->buffer));
            return reader.read_movie(memory);
        }
        case detail::Mp4Source::Kind::LimitedStream: {
            LimitedPatchingReader limited(stream, size, 0, source->end);
            BufferedReader buffered(limited, kFullParseBuffer);
            return reader.read_movie(buffered);
        }
        case detail::Mp4Source::Kind::Stream:
            break;
    }
    return reader.read_movie(stream);
}

}  // namespace motilog::util
