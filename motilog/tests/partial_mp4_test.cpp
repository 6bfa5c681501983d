// Reading the box tree of large MP4 streams from their head and tail.
#include "motilog/filesystem.hpp"
#include "motilog/util/mp4.hpp"
#include "vbase/log.hpp"
#include "vbase_test/allocation_probe.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>

namespace {

using namespace motilog;
using motilog::util::kMiB;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kGiB = 1ULL << 30;

// A stream of any claimed size: zeros except where bytes were put; it records every read.
class SparseStream final : public SeekableStream {
public:
    // The requested length shows how large a buffer the caller offered, the delivered length how
    // much data really came; tests put bounds on both.
    struct Read {
        std::uint64_t offset, requested, delivered;
    };
    explicit SparseStream(std::uint64_t size) : size_(size) {}
    // Parts may overlap. A read copies them in ascending offset order, so the part that starts
    // later wins where two overlap; a second put at the same offset replaces the first.
    void put(std::uint64_t offset, const Bytes& bytes) { parts_[offset] = bytes; }
    // Fills the range with zeros, then copies in the overlap with each part. For 8 bytes put at
    // 100 and a 16-byte read at 96, lo is 100 and hi is 108, so 8 bytes land at index 4 of the
    // buffer. At or past the end it delivers 0 bytes.
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        const std::uint64_t n = position_ >= size_ ? 0 : std::min<std::uint64_t>(into.size(), size_ - position_);
        std::memset(into.data(), 0, static_cast<std::size_t>(n));
        for (const auto& [offset, bytes] : parts_) {
            const std::uint64_t lo = std::max(offset, position_), hi = std::min(offset + bytes.size(), position_ + n);
            if (lo < hi) std::memcpy(into.data() + (lo - position_), bytes.data() + (lo - offset), hi - lo);
        }
        // Recorded before the position moves on, so the offset is where this read began.
        reads.push_back({position_, into.size(), n});
        position_ += n;
        return static_cast<std::size_t>(n);
    }
    // The base is signed so that a negative offset can count back from the end or from the current
    // position. The target is not held to the size; a read from beyond the end delivers nothing.
    IoResult<std::uint64_t> seek(SeekFrom to) override {
        const std::int64_t base = to.origin == SeekFrom::Origin::Start ? 0
                                  : to.origin == SeekFrom::Origin::End ? static_cast<std::int64_t>(size_)
                                                                       : static_cast<std::int64_t>(position_);
        position_ = static_cast<std::uint64_t>(base + to.offset);
        return position_;
    }
    std::uint64_t delivered() const {
        return std::accumulate(reads.begin(), reads.end(), std::uint64_t{0},
                               [](std::uint64_t sum, const Read& r) { return sum + r.delivered; });
    }
    // Kept in call order, so front() is the first read made on the stream.
    std::vector<Read> reads;

private:
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::map<std::uint64_t, Bytes> parts_;
};

// A small forward-only box walker standing in for the box parser: it keeps the content of
// ftyp and moov, skips every other top-level box by reading, and fails on a box that runs
// past the end of the data.
struct Box {
    std::string type;
    // The size as the header states it, header included. For boxes other than ftyp and moov the
    // content stays empty, and this field is what tests check for shrinking.
    std::uint64_t size;
    Bytes content;
};
struct WalkError {
    IoErrorKind kind;
    std::string message;
};
struct BoxWalker {
    using Movie = std::vector<Box>;
    using Error = WalkError;
    // Walks header by header until the source runs out. It never seeks, so a box whose stated size
    // exceeds the bytes supplied turns into an error, and a size that was not shrunk to fit the
    // shortened data would show up as a failed parse.
    vbase::Result<Movie, Error> read_movie(ByteSource& source) {
        Movie boxes;
        for (;;) {
            Bytes header(8);
            if (auto r = source.read_exact(header); !r) {
                // Running out of data while reading a header is the normal end of the walk; other
                // error kinds are passed on to the caller.
                if (r.error().kind == IoErrorKind::UnexpectedEof) return boxes;
                return vbase::err(io_error(r.error()));
            }
            std::uint64_t size = load_u32_be(header.data()), header_length = 8;
            // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes
            // the header 8 + 8 = 16 bytes long.
            if (size == 1) {
                Bytes wide(8);
                if (!source.read_exact(wide)) return boxes;
                size = load_u64_be(wide.data());
                header_length = 16;
            }
            // Keeps the subtraction below from wrapping round. Size 0 is refused here as well, so
            // a last box that runs "to the end of the file" must be cut off before it reaches this
            // walker.
            if (size < header_length) return vbase::err(WalkError{IoErrorKind::InvalidData, "bad box size"});
            Box box{std::string(header.begin() + 4, header.end()), size, {}};
            std::uint64_t left = size - header_length;
            if (box.type == "ftyp" || box.type == "moov") {
                box.content.resize(static_cast<std::size_t>(left));
                if (auto r = source.read_exact(box.content); !r) return vbase::err(io_error(r.error()));
            } else {
                Bytes chunk(8192);
                while (left > 0) {
                    // The request is capped at what is left of the box, so the next box's header
                    // is not swallowed.
                    auto n = source.read(std::span(chunk).first(static_cast<std::size_t>(std::min<std::uint64_t>(left, 8192))));
                    if (!n) return vbase::err(io_error(n.error()));
                    // Zero bytes with part of the box still to come means that the data ended
                    // inside it.
                    if (*n == 0) return vbase::err(WalkError{IoErrorKind::InvalidData, "box " + box.type + " runs past the end"});
                    left -= *n;
                }
            }
            boxes.push_back(std::move(box));
        }
    }
    Error io_error(IoError error) { return {error.kind, error.message}; }
};
// Stops the build, rather than a test, when the walker no longer meets the concept.
static_assert(util::MovieReader<BoxWalker>);

// Writes the high byte first, as MP4 fields are stored; the shifts are 24, 16, 8 and 0, and the
// cast keeps the low byte of each.
void append_u32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append_u64(Bytes& out, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The size field counts its own 8-byte header: 4 bytes of payload give 12. The type must be four
// characters long, since it is copied without padding.
Bytes box(std::string_view type, const Bytes& payload) {
    Bytes out;
    append_u32(out, static_cast<std::uint32_t>(payload.size() + 8));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
// Gives the 16 header bytes alone. The total must include them, and the payload is the caller's to
// add or to leave as a SparseStream's zeros.
Bytes wide_box_header(std::string_view type, std::uint64_t total) {
    Bytes out;
    append_u32(out, 1);
    out.insert(out.end(), type.begin(), type.end());
    append_u64(out, total);
    return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A version-0 media header followed by its handler box with a counted 9-byte name.
Bytes media(std::uint32_t timescale, std::string_view name = "GoPro MET") {
    // In a version-0 header 4 bytes of version and flags and two 4-byte times come first, which
    // puts the timescale at 12 to 15.
    Bytes mdhd(24, 0);
    mdhd[12] = static_cast<std::uint8_t>(timescale >> 24);
    mdhd[13] = static_cast<std::uint8_t>(timescale >> 16);
    mdhd[14] = static_cast<std::uint8_t>(timescale >> 8);
    mdhd[15] = static_cast<std::uint8_t>(timescale);
    Bytes hdlr(24, 0);
    // The handler type follows 4 bytes of version and flags and 4 more bytes; the counted name
    // starts at 24, after the fixed fields.
    std::memcpy(hdlr.data() + 8, "meta", 4);
    hdlr.push_back(static_cast<std::uint8_t>(name.size()));
    hdlr.insert(hdlr.end(), name.begin(), name.end());
    hdlr.push_back(0);
    return box("mdia", concat({box("mdhd", mdhd), box("hdlr", hdlr)}));
}
// 12 bytes of payload and the header make 20 bytes.
const Bytes kFtyp = box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0, 'i', 's', 'o', 'm'});
// With the default name this is 99 bytes: mdhd 32 and hdlr 43, inside the 8-byte headers of mdia,
// trak and moov. A timescale of 0 is the value the reader is expected to repair.
Bytes moov(std::uint32_t timescale = 0) { return box("moov", box("trak", media(timescale))); }

// The timescale inside the one track of a moov box's content.
std::uint32_t timescale_of(const Box& moov_box) {
    const auto& c = moov_box.content;
    const auto m = std::search(c.begin(), c.end(), std::begin("mdhd"), std::end("mdhd") - 1) - c.begin();
    // m points at the type, so 16 skips its 4 bytes and the 12 bytes of payload before the
    // timescale. The content must hold an mdhd.
    return load_u32_be(c.data() + m + 16);
}

std::vector<std::string> types_of(const std::vector<Box>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.type);
    return out;
}

TEST(PartialMp4, TwentyGiBStreamIsReadOnlyAtItsEndsAndOutsideTheMediaData) {
    const std::uint64_t size = 20 * kGiB;
    const Bytes movie = moov(0);
    // The media data takes up all the space between ftyp and the movie, so the gap between head
    // and tail falls wholly inside it.
    const std::uint64_t mdat_size = size - kFtyp.size() - movie.size();
    SparseStream stream(size);
    stream.put(0, concat({kFtyp, wide_box_header("mdat", mdat_size)}));
    stream.put(size - movie.size(), movie);

    vbase::log::ScopedCapture capture;
    BoxWalker walker;
    const auto boxes = util::read_mp4_without_mdat(stream, size, walker);
    ASSERT_TRUE(boxes.has_value()) << boxes.error().message;
    ASSERT_EQ(types_of(*boxes), (std::vector<std::string>{"ftyp", "mdat", "moov"}));

    const std::uint64_t n = 40 * kMiB;  // the head-and-tail length for 5 to 30 GiB
    // 20 GiB less two ends of 40 MiB is left out, and the stated size must fall by just that much,
    // or the walker would look for moov in the wrong place.
    EXPECT_EQ((*boxes)[1].size, mdat_size - (size - 2 * n));  // shrunk in its 64-bit field
    EXPECT_EQ((*boxes)[2].content.size(), movie.size() - 8);
    EXPECT_EQ(timescale_of((*boxes)[2]), 1000u);  // the metadata track's zero timescale repaired
    EXPECT_EQ(capture.find("Track GoPro MET timescale is 0, trying patching it to 1000").size(), 1u);
    EXPECT_TRUE(capture.find("Garbage").empty());

    // Only the trailer probe, the head and the tail were read.
    for (const auto& r : stream.reads)
        EXPECT_TRUE(r.offset + r.delivered <= n || r.offset >= size - n) << r.offset << " +" << r.delivered;
    // The 72 bytes on top of the two ends allow for the trailer probe.
    EXPECT_LE(stream.delivered(), 2 * n + 72);
}

TEST(PartialMp4, ThirtyTwoBitMdatSizeShrinksByTheBytesLeftOut) {
    const std::uint64_t size = 3 * kGiB;
    const Bytes movie = moov(1);
    // Just under 3 GiB, so it still fits the 32-bit size field written below.
    const std::uint64_t mdat_size = size - kFtyp.size() - movie.size();
    Bytes mdat_header;
    append_u32(mdat_header, static_cast<std::uint32_t>(mdat_size));
    mdat_header.insert(mdat_header.end(), {'m', 'd', 'a', 't'});
    SparseStream stream(size);
    stream.put(0, concat({kFtyp, movie, mdat_header}));

    BoxWalker walker;
    const auto boxes = util::read_mp4_without_mdat(stream, size, walker);
    ASSERT_TRUE(boxes.has_value()) << boxes.error().message;
    ASSERT_EQ(types_of(*boxes), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // Up to 5 GiB each end is 15 MiB, so the two together keep 30 MiB. The movie lies in the head
    // here and the tail is nothing but media data.
    EXPECT_EQ((*boxes)[2].size, mdat_size - (size - 30 * kMiB));
    // Any timescale other than 0, even 1, must come through as it was.
    EXPECT_EQ(timescale_of((*boxes)[1]), 1u);
}

TEST(PartialMp4, HeadAndTailLengthBySize) {
    using util::detail::head_and_tail_length;
    // The size limits are inclusive: 5 GiB still takes 15 MiB and one byte more takes 40. A
    // trailer adds its size in whole MiB, rounded up: 3'000'000 bytes are about 2.86 MiB, so 15 +
    // 3 = 18.
    const struct {
        std::uint64_t size;
        std::optional<std::uint32_t> trailer;
        std::uint64_t mib;
    } cases[] = {
        {10 * kMiB + 1, std::nullopt, 15}, {5 * kGiB, std::nullopt, 15},       {5 * kGiB + 1, std::nullopt, 40},
        {30 * kGiB, std::nullopt, 40},     {30 * kGiB + 1, std::nullopt, 180}, {60 * kGiB, std::nullopt, 180},
        {100 * kGiB, std::nullopt, 220},   {100 * kGiB + 1, std::nullopt, 500}, {20 * kMiB, 3'000'000, 18},
        {20 * kMiB, 0, 15},
        // A damaged trailer size counts for no more than the file holds, nor than 1 GiB.
        {20 * kMiB, 0xFFFFFFFF, 35},
        {12 * kGiB, 0xFFFFFFFF, 40 + 1024},
        {12 * kGiB, 1024 * 1024 * 1024 + 1, 40 + 1024},
    };
    for (const auto& c : cases) EXPECT_EQ(head_and_tail_length(c.size, c.trailer), c.mib * kMiB) << c.size;
}

TEST(PartialMp4, DamagedTrailerSizeAsksForNoMoreThanTheFile) {
    const std::uint64_t size = 20 * kMiB;
    const Bytes movie = moov(600);
    SparseStream stream(size);
    // Leaves the last 72 bytes for the trailer, so the boxes end exactly where it begins.
    const std::uint64_t mdat_size = size - 72 - kFtyp.size() - movie.size();
    stream.put(0, concat({kFtyp, movie, box("mdat", {})}));
    // This header starts at 20 + 99 = 119 and covers the empty mdat of the part before it, since
    // the later offset is copied last.
    stream.put(kFtyp.size() + movie.size(), [&] {
        Bytes header;
        append_u32(header, static_cast<std::uint32_t>(mdat_size));
        header.insert(header.end(), {'m', 'd', 'a', 't'});
        return header;
    }());
    Bytes trailer(72, 0);
    trailer[32] = trailer[33] = trailer[34] = trailer[35] = 0xFF;  // "4 GiB" of trailer records
    // 32 bytes of padding, an 8-byte size field and this 32-character signature fill the 72 bytes.
    std::memcpy(trailer.data() + 40, "8db42d694ccc418790edff439fe026bf", 32);
    stream.put(size - 72, trailer);

    vbase::log::ScopedCapture capture;
    BoxWalker walker;
    const auto boxes = util::read_mp4_without_mdat(stream, size, walker);
    ASSERT_TRUE(boxes.has_value()) << boxes.error().message;
    EXPECT_EQ(types_of(*boxes), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    EXPECT_EQ((*boxes)[2].size, mdat_size);  // the whole file is in the buffer: nothing to shrink
    EXPECT_EQ(timescale_of((*boxes)[1]), 600u);
    EXPECT_EQ(capture.find("Garbage found at the end of the file, removing 72 bytes from the end.").size(), 1u);
    // Even with the false trailer size, no single request may exceed the 20 MiB file.
    for (const auto& r : stream.reads) EXPECT_LE(r.requested, size);
}

// A 12 GiB sparse file on disk whose trailer claims 4 GiB of records: the buffer for its two
// ends is asked for at 2 × (40 MiB + 1 GiB), and the request is failed here so that no test
// holds gigabytes.
TEST(PartialMp4, DamagedTrailerOfASparseTwelveGiBFileIsBounded) {
    const auto path = std::filesystem::temp_directory_path() / ("vantorix-sparse-" + std::to_string(::getpid()) + ".mp4");
    const std::uint64_t size = 12 * kGiB;
    {
        // The inner scope closes the new file before it is resized by path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out);
    }
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    if (error) GTEST_SKIP() << "no sparse 12 GiB file here: " << error.message();
    {
        Bytes trailer(72, 0);
        trailer[32] = trailer[33] = trailer[34] = trailer[35] = 0xFF;
        std::memcpy(trailer.data() + 40, "8db42d694ccc418790edff439fe026bf", 32);
        // Opening for both reading and writing keeps the existing length; a plain output stream
        // would cut the file to nothing.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(size - trailer.size()));
        out.write(reinterpret_cast<const char*>(trailer.data()), static_cast<std::streamsize>(trailer.size()));
    }
    auto opened = filesystem::open_file(path.string());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    ASSERT_EQ(opened->size, size);

    // 2 × 1064 MiB, or 2231369728 bytes.
    const std::uint64_t bound = 2 * (40 + 1024) * kMiB;
    // Armed right before the call and disarmed right after it, so the failure hits the planning
    // and no later allocation.
    vbase_test::allocation::fail_next_request_of_at_least(bound);
    const auto planned = util::detail::plan_mp4_without_mdat(*opened->stream, size);
    vbase_test::allocation::disarm();
    // The stream is released and the file removed before the checks, so a failed ASSERT does not
    // leave a 12 GiB file behind.
    opened->stream.reset();
    std::filesystem::remove(path);
    ASSERT_FALSE(planned.has_value());
    EXPECT_EQ(planned.error().kind, IoErrorKind::OutOfMemory);
    // The byte count in the message pins the request to the exact bound: a larger one would fail
    // too, but with another number.
    EXPECT_EQ(planned.error().message, "no room for " + std::to_string(bound) + " bytes");
}

// A stream that hands out at most 1000 bytes a read.
class ShortReads final : public SeekableStream {
public:
    // Holds a reference, so the inner stream must outlive this one; both share a single position.
    explicit ShortReads(SeekableStream& inner) : inner_(inner) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        return inner_.read(into.first(std::min<std::size_t>(into.size(), 1000)));
    }
    IoResult<std::uint64_t> seek(SeekFrom to) override { return inner_.seek(to); }

private:
    SeekableStream& inner_;
};

TEST(HeadAndTail, ShortReadsStillFillBothEnds) {
    Bytes bytes(100'000);
    // The pattern repeats after 251 bytes, which does not divide the 1000-byte reads or the
    // 30'000-byte ends, so a piece in the wrong place shows up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    MemoryStream memory(bytes);
    ShortReads stream(memory);
    // Each end needs at least 30 reads, so taking one short read for the end of the data would
    // leave a gap.
    const auto ends = util::read_head_and_tail(stream, bytes.size(), 30'000);
    ASSERT_TRUE(ends.has_value());
    Bytes expected(bytes.begin(), bytes.begin() + 30'000);
    expected.insert(expected.end(), bytes.end() - 30'000, bytes.end());
    EXPECT_EQ(*ends, expected);
    // A stream that ends before its stated size gives what it holds, and no zeros after it.
    MemoryStream cut(Bytes(bytes.begin(), bytes.begin() + 40'000));
    const auto short_file = util::read_head_and_tail(cut, bytes.size(), 1'000'000);
    ASSERT_TRUE(short_file.has_value());
    EXPECT_EQ(*short_file, Bytes(bytes.begin(), bytes.begin() + 40'000));
}

TEST(PartialMp4, SmallStreamsAreParsedWhole) {
    // Exactly 10 MiB is the largest size still parsed whole; the length table above starts one
    // byte higher.
    const std::uint64_t size = 10 * kMiB;
    SparseStream stream(size);
    Bytes mdat_header;
    append_u32(mdat_header, static_cast<std::uint32_t>(size - kFtyp.size() - moov(0).size()));
    mdat_header.insert(mdat_header.end(), {'m', 'd', 'a', 't'});
    stream.put(0, concat({kFtyp, moov(0), mdat_header}));
    vbase::log::ScopedCapture capture;
    BoxWalker walker;
    const auto boxes = util::read_mp4_without_mdat(stream, size, walker);
    ASSERT_TRUE(boxes.has_value()) << boxes.error().message;
    EXPECT_EQ(types_of(*boxes), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // Repaired as in the head and tail of a large one: a small clip reads as its large twin.
    EXPECT_EQ(timescale_of((*boxes)[1]), 1000u);
    EXPECT_EQ(capture.find("Track GoPro MET timescale is 0, trying patching it to 1000").size(), 1u);
    // A trailer probe would have begun near the end of the stream.
    EXPECT_EQ(stream.reads.front().offset, 0u);  // no probe of the end first
}

// What a large stream's head-and-tail reading cuts off, a small one's reading cuts off too.
TEST(PartialMp4, SmallStreamsEndingInBytesThatAreNoBox) {
    // 20 + 99 bytes of complete boxes, the part that must survive whatever follows it.
    const Bytes boxes = concat({kFtyp, moov(1000)});
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        // "To the end of the file": an mdat its camera never went back to size.
        {"a last box of size 0", concat({boxes, Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(100, 7)})},
        {"64 zero bytes", concat({boxes, Bytes(64, 0)})},
        {"a box that runs past the end", concat({boxes, Bytes{0, 0, 0, 99, 'f', 'r', 'e', 'e', 1, 2}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = MemoryStream::borrowing(c.bytes);
        BoxWalker walker;
        const auto read = util::read_mp4_without_mdat(stream, c.bytes.size(), walker);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        // The walker reports an error for size 0 and for a box past the end, so success with just
        // these two types shows that the rest was cut off before parsing.
        EXPECT_EQ(types_of(*read), (std::vector<std::string>{"ftyp", "moov"}));
        EXPECT_EQ(timescale_of((*read)[1]), 1000u);
    }
    // Boxes that do not even begin right are still the parser's to refuse.
    const Bytes junk = concat({Bytes{0, 0, 0, 0, 'j', 'u', 'n', 'k'}, boxes});
    auto stream = MemoryStream::borrowing(junk);
    BoxWalker walker;
    EXPECT_FALSE(util::read_mp4_without_mdat(stream, junk.size(), walker).has_value());
}

TEST(PartialMp4, FullParseWhenTheMediaDataIsSmallerThanTheGap) {
    // ftyp, a small mdat in the head, a large box, moov, then eight bytes of garbage.
    const std::uint64_t size = 40 * kMiB;
    const Bytes movie = moov(0);
    const Bytes small_mdat = box("mdat", Bytes(92, 7));
    // The free box fills whatever the 8 bytes of garbage, ftyp, the 100-byte mdat and the movie
    // leave of the 40 MiB.
    const std::uint64_t free_size = size - 8 - kFtyp.size() - small_mdat.size() - movie.size();
    SparseStream stream(size);
    Bytes free_header;
    append_u32(free_header, static_cast<std::uint32_t>(free_size));
    free_header.insert(free_header.end(), {'f', 'r', 'e', 'e'});
    stream.put(0, concat({kFtyp, small_mdat, free_header}));
    // The garbage claims 9 bytes where 8 remain, and its type bytes are not letters.
    stream.put(size - 8 - movie.size(), concat({movie, Bytes{0, 0, 0, 9, 0, 1, 2, 3}}));

    vbase::log::ScopedCapture capture;
    BoxWalker walker;
    const auto boxes = util::read_mp4_without_mdat(stream, size, walker);
    ASSERT_TRUE(boxes.has_value()) << boxes.error().message;
    // The media data and filler boxes are cut to their headers, skipped unread.
    EXPECT_EQ(types_of(*boxes), (std::vector<std::string>{"ftyp", "mdat", "free", "moov"}));
    EXPECT_EQ((*boxes)[1].size, 8u);
    EXPECT_EQ((*boxes)[2].size, 8u);
    EXPECT_EQ(timescale_of((*boxes)[3]), 1000u);  // repaired
    // The first attempt may read two ends of 15 MiB and the 72-byte probe; the second may add
    // ftyp, two 8-byte headers, the movie and the garbage. Reading through the free box would
    // exceed this by far.
    EXPECT_LE(stream.delivered(), 30 * kMiB + 72 + kFtyp.size() + 8 + 8 + movie.size() + 8);
    // 10 MiB fall between the two ends. The mdat of 100 bytes cannot be shrunk by that much, which
    // is what forces the full parse; the message gives both numbers, then the file size and the 30
    // MiB kept.
    const std::uint64_t omitted = size - 30 * kMiB;
    EXPECT_EQ(capture.find("Reading full mp4 " + std::to_string(omitted) + " 100 " + std::to_string(size) + " " +
                           std::to_string(30 * kMiB))
                  .size(),
              1u);
}

TEST(PartialMp4, MdatSizeFieldOutsideTheBuffer) {
    BoxWalker walker;
    // One MiB over the limit for whole parsing, so the head-and-tail path is taken.
    SparseStream at_start(11 * kMiB);
    // The type stands at offset 0, so the size field that should precede it would lie before the
    // buffer.
    at_start.put(0, Bytes{'m', 'd', 'a', 't'});
    const auto first = util::read_mp4_without_mdat(at_start, 11 * kMiB, walker);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, IoErrorKind::UnexpectedEof);

    SparseStream wide_at_end(11 * kMiB);
    // Size 1 promises a 64-bit size after the type, but the type is the last thing in the buffer.
    wide_at_end.put(11 * kMiB - 8, Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't'});
    const auto second = util::read_mp4_without_mdat(wide_at_end, 11 * kMiB, walker);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, IoErrorKind::UnexpectedEof);
}

TEST(Mp4End, WalksCompleteTopLevelBoxes) {
    const Bytes boxes = concat({kFtyp, moov()});
    // The expected end is the offset after the last box accepted. In "box past the end" the 119
    // bytes of boxes and a free box of 12 are counted, giving 131, and the 99-byte claim stops the
    // walk.
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<std::uint64_t> end;  // nothing: the walk fails
    } cases[] = {
        {"complete", boxes, boxes.size()},
        {"three stray bytes", concat({boxes, Bytes{1, 2, 3}}), std::nullopt},
        {"eight bytes of no valid type", concat({boxes, Bytes{0, 0, 0, 8, 'a', 'b', 'c', 13}}), boxes.size()},
        {"box past the end", concat({boxes, box("free", Bytes(4)), Bytes{0, 0, 0, 99, 'f', 'r', 'e', 'e'}}),
         boxes.size() + 12},
        {"size 0 ends the walk", concat({boxes, Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2}}), boxes.size()},
        {"64-bit size 0 ends the walk", concat({boxes, wide_box_header("mdat", 0), Bytes(4)}), boxes.size()},
        // A size below the header still counts from the box's start; here the next header
        // would be "free" read as a size, with no type after it.
        {"size below the header", concat({boxes, Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e'}}), boxes.size() + 4},
        {"64-bit size below the header", concat({boxes, wide_box_header("free", 12), Bytes{0, 0, 0, 12}}),
         boxes.size() + 12},
        {"64-bit size", concat({boxes, wide_box_header("mdat", 20), Bytes(4)}), boxes.size() + 20},
        {"64-bit size cut", concat({boxes, Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}}), std::nullopt},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        auto memory = MemoryStream::borrowing(c.bytes);
        const auto end = util::find_valid_mp4_end(memory, c.bytes.size());
        EXPECT_EQ(end.has_value(), c.end.has_value()) << c.name;
        if (end && c.end) {
            EXPECT_EQ(*end, *c.end) << c.name;
        }
        // The stream must be back at its start even when the walk failed, so that a parser can
        // follow on it.
        EXPECT_EQ(*memory.position(), 0u) << c.name;
    }
}

TEST(PatchZeroTimescale, OnlyZeroTimescalesOfKnownTracks) {
    vbase::log::ScopedCapture capture;
    const struct {
        std::uint32_t timescale;
        const char* name;
        std::uint32_t expected;
        const char* log;
    } cases[] = {
        {0, "GoPro MET", 1000, "Track GoPro MET timescale is 0, trying patching it to 1000"},
        {0, "GoPro AAC", 48000, "Track GoPro AAC timescale is 0, trying patching it to 48000"},
        {0, "Other    ", 0, "Track Other     timescale is 0, trying patching it to 0"},
        {90000, "GoPro MET", 90000, nullptr},
    };
    for (const auto& c : cases) {
        // One capture serves all rows, so the messages of the row before must go first.
        capture.sink().clear();
        // The 4 extra bytes put the end 75 bytes from the "mdhd" type, clear of the limit tested
        // at the bottom.
        Bytes bytes = concat({media(c.timescale, c.name), Bytes(4)});
        util::patch_zero_timescale(bytes);
        // Dropping the 8-byte mdia header gives timescale_of the content it searches; the box size
        // is not used there.
        const Box mdia{"mdia", 0, Bytes(bytes.begin() + 8, bytes.end())};
        EXPECT_EQ(timescale_of(mdia), c.expected) << c.name;
        // An unknown track with timescale 0 still logs one message, while a track that already has
        // a timescale logs none.
        EXPECT_EQ(capture.entries().size(), c.log ? 1u : 0u) << c.name;
        if (c.log) {
            EXPECT_EQ(capture.find(c.log).size(), 1u) << c.name;
        }
    }
    // A media header nearer than 71 bytes to the end is left alone: here the buffer ends
    // right after the handler name, 70 bytes after the "mdhd" type.
    Bytes near_end = media(0);
    // The type starts at 12, after the mdia header and the mdhd size; a full media box is 83
    // bytes, so this drops its last one.
    near_end.resize(12 + 70);
    const Bytes before = near_end;
    util::patch_zero_timescale(near_end);
    EXPECT_EQ(near_end, before);
}

TEST(HeadAndTail, FirstAndLastBytesInOneBuffer) {
    Bytes bytes(100);
    // Every byte equals its own index, so a misplaced byte is seen at once.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    MemoryStream stream(bytes);
    const auto ends = util::read_head_and_tail(stream, 100, 10);
    ASSERT_TRUE(ends.has_value());
    Bytes expected(bytes.begin(), bytes.begin() + 10);
    expected.insert(expected.end(), bytes.end() - 10, bytes.end());
    EXPECT_EQ(*ends, expected);
    // The reader must leave the stream at its start.
    EXPECT_EQ(*stream.position(), 0u);
    // At exactly half the size the two ends meet and give the whole stream; with a longer length
    // the overlap must not be delivered twice.
    EXPECT_EQ(*util::read_head_and_tail(stream, 100, 50), bytes);
    EXPECT_EQ(*util::read_head_and_tail(stream, 100, 1'000'000), bytes);
}

TEST(LimitedPatchingReader, DeliversNothingAtOrBeyondTheLimit) {
    Bytes bytes(64, 1);
    MemoryStream stream(bytes);
    util::LimitedPatchingReader limited(stream, 64, 0, 40);
    // 40 is no multiple of the 16-byte buffer, so the third fill has to stop after 8 bytes.
    util::BufferedReader buffered(limited, 16);
    Bytes out;
    ASSERT_TRUE(buffered.read_to_end(out).has_value());
    EXPECT_EQ(out.size(), 40u);
}

}  // namespace
