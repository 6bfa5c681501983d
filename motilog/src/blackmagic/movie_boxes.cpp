#include "motilog/blackmagic/movie_boxes.hpp"

#include "motilog/track_samples.hpp"
#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/mp4.hpp"
#include "motilog/util/mp4_movie.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace motilog::blackmagic {
namespace {

constexpr std::size_t kParseBuffer = 64 * 1024;

// The top-level boxes that the parser reads: every other one it only skips.
bool parsed(const std::uint8_t* type) { return std::memcmp(type, "ftyp", 4) == 0 || std::memcmp(type, "moov", 4) == 0; }

// Four bytes that each, as a signed byte, exceed 13: the partial read's test of a box type.
bool valid_type(const std::uint8_t* type) {
    return std::all_of(type, type + 4, [](std::uint8_t b) { return static_cast<std::int8_t>(b) > 13; });
}

// The stream as the parser is to see it: the parsed boxes byte for byte, every other box as
// its header with the size cut to the header's.
class TopLevelBoxes final : public ByteSource {
public:
    TopLevelBoxes(SeekableStream& inner, std::uint64_t end, bool cut_garbage)
        : inner_(inner), end_(end), cut_garbage_(cut_garbage) {}

    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        while (!into.empty()) {
            if (header_at_ < header_size_) {
                const std::size_t n = std::min(into.size(), header_size_ - header_at_);
                std::memcpy(into.data(), header_.data() + header_at_, n);
                header_at_ += n;
                return n;
            }
            if (box_left_ > 0) {
                VTRY(const std::size_t n, inner_.read(into.first(static_cast<std::size_t>(
                                                  std::min<std::uint64_t>(into.size(), box_left_)))));
                box_left_ = n == 0 ? 0 : box_left_ - n;
                if (n == 0) ended_ = true;
                at_ += n;
                return n;
            }
            if (ended_) return std::size_t{0};
            VTRY_VOID(next_box());
        }
        return std::size_t{0};
    }

private:
    // Reads what it can of `into`; the count read.
    IoResult<std::size_t> read_some(std::span<std::uint8_t> into) {
        std::size_t total = 0;
        while (total < into.size()) {
            VTRY(const std::size_t n, inner_.read(into.subspan(total)));
            if (n == 0) break;
            total += n;
        }
        at_ += total;
        return total;
    }

    // With the inner stream at the next box, prepares its header and what follows it.
    IoResult<void> next_box() {
        header_at_ = header_size_ = 0;
        const std::uint64_t start = at_;
        if (start >= end_) {
            ended_ = true;
            return {};
        }
        VTRY(std::size_t got, read_some(std::span(header_).first(8)));
        std::uint32_t size32 = 0;
        if (got == 8) {
            size32 = load_u32_be(header_.data());
            if (size32 == 1) {
                VTRY(const std::size_t wide, read_some(std::span(header_).subspan(8, 8)));
                got += wide;
            }
        }
        const std::size_t header_length = size32 == 1 ? 16 : 8;
        // A cut header ends the parser's walk as the end of the data does.
        if (got < header_length) {
            ended_ = true;
            if (!cut_garbage_) header_size_ = got;
            return {};
        }
        const std::uint64_t length = size32 == 1 ? load_u64_be(header_.data() + 8) : size32;
        const std::uint8_t* type = header_.data() + 4;
        const bool fits = length <= end_ - start;
        if (cut_garbage_ && (!valid_type(type) || length == 0 || !fits)) {
            ended_ = true;
            return {};
        }
        header_size_ = header_length;
        if (length < header_length) {
            // Refused by the parser as it reads the header (a size of 0 among them).
            ended_ = true;
            return {};
        }
        if (parsed(type)) {
            box_left_ = length - header_length;
            return {};
        }
        if (!fits) {
            // The parser skips to the end of the data and fails there for the bytes missing.
            ended_ = true;
            return {};
        }
        if (size32 == 1)
            store_u64_be(header_.data() + 8, header_length);
        else
            store_u32_be(header_.data(), static_cast<std::uint32_t>(header_length));
        VTRY(at_, inner_.seek(SeekFrom::start(start + length)));
        return {};
    }

    SeekableStream& inner_;
    std::uint64_t end_;
    bool cut_garbage_;
    std::uint64_t at_ = 0;  // the inner stream's position
    std::array<std::uint8_t, 16> header_{};
    std::size_t header_size_ = 0;  // header bytes to hand out
    std::size_t header_at_ = 0;    // of which handed out
    std::uint64_t box_left_ = 0;   // bytes of a parsed box still to pass through
    bool ended_ = false;
};

}  // namespace

IoResult<isoboxer::MovieInfo> read_movie_boxes(SeekableStream& stream, std::uint64_t size) {
    VTRY(const std::uint64_t end, stream.seek(SeekFrom::end(0)));
    const auto read = [&](bool cut_garbage) -> IoResult<isoboxer::MovieInfo> {
        VTRY_VOID(stream.rewind());
        TopLevelBoxes boxes(stream, end, cut_garbage);
        util::BufferedReader buffered(boxes, kParseBuffer);
        util::IsoMovieReader reader;
        auto movie = reader.read_movie(buffered);
        if (!movie) return vbase::err(io_error_of(movie.error()));
        return std::move(movie).value();
    };
    auto movie = read(size > util::kWholeParseLimit);
    // As the partial MP4 read does, a small stream that the parser refuses is read again
    // without what follows its last complete box.
    if (!movie && size <= util::kWholeParseLimit) return read(true);
    return movie;
}

}  // namespace motilog::blackmagic
