#include "box_writer.hpp"
#include "sources.hpp"

#include "isoboxer/box.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace isoboxer {
namespace {

using testing::Bytes;
using testing::put_u32;
using testing::put_u64;

Bytes header(std::uint32_t size32, const std::string& type, std::optional<std::uint64_t> size64 = {}) {
    Bytes b;
    put_u32(b, size32);
    testing::put_code(b, type);
    if (size64) put_u64(b, *size64);
    return b;
}

struct HeaderCase {
    const char* name;
    Bytes input;
    std::optional<Error> error = std::nullopt;  // none: a box
    std::uint64_t size = 0, offset = 0, left = 0;
    bool has_uuid = false;
};

TEST(BoxHeader, SizeRulesAndUuid) {
    const std::vector<HeaderCase> cases = {
        {"plain", header(16, "ftyp"), {}, 16, 8, 8},
        {"exactly the header", header(8, "free"), {}, 8, 8, 0},
        {"64-bit size", header(1, "mdat", 40), {}, 40, 16, 24},
        {"64-bit size equal to the header", header(1, "mdat", 16), {}, 16, 16, 0},
        {"size 0 mdat runs to the end", header(0, "mdat"), {}, 0, 8, 0},
        {"size 0 on another type", header(0, "moov"), Error::unsupported("unknown sized box")},
        {"32-bit size below the header", header(7, "free"), Error::invalid(Status::BoxBadSize)},
        {"64-bit size below the header", header(1, "free", 15), Error::invalid(Status::BoxBadWideSize)},
        {"uuid with its extended type", testing::cat({header(24, "uuid"), Bytes(16, 7)}), {}, 24, 24, 0, true},
        {"uuid too small for one", testing::cat({header(23, "uuid"), Bytes(15, 7)}), {}, 23, 8, 15, false},
        {"64-bit uuid", testing::cat({header(1, "uuid", 32), Bytes(16, 7)}), {}, 32, 32, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.input);
        auto child = next_child_box(source);
        if (c.error) {
            ASSERT_FALSE(child);
            EXPECT_EQ(child.error(), *c.error) << child.error().debug_text();
            continue;
        }
        ASSERT_TRUE(child) << child.error().debug_text();
        ASSERT_TRUE(child->has_value());
        const BoxReader& box = **child;
        EXPECT_EQ(box.head().size, c.size);
        EXPECT_EQ(box.head().offset, c.offset);
        EXPECT_EQ(box.bytes_left(), c.left);
        EXPECT_EQ(box.head().uuid.has_value(), c.has_uuid);
    }
}

TEST(BoxHeader, CutHeadersEndTheChildrenAndAreConsumed) {
    for (const Bytes& input : {Bytes{}, Bytes(7, 1), testing::cat({header(1, "mdat"), Bytes(4, 0)}),
                               testing::cat({header(40, "uuid"), Bytes(10, 3)})}) {
        vbase::log::ScopedCapture capture;
        MemorySource source(input);
        auto child = next_child_box(source);
        ASSERT_TRUE(child) << child.error().debug_text();
        EXPECT_FALSE(child->has_value());
        EXPECT_EQ(source.remaining_bound(), 0u);
    }
    vbase::log::ScopedCapture capture;
    const Bytes short_uuid = testing::cat({header(40, "uuid"), Bytes(10, 3)});
    MemorySource source(short_uuid);
    (void)next_child_box(source);
    EXPECT_EQ(capture.find("malformed uuid (short read)").size(), 1u);
}

TEST(BoxReader, ChildIsClampedToItsParent) {
    // A child claiming 100 bytes inside a parent with 20 left gets 12 content bytes.
    const Bytes data = testing::box("moov", testing::cat({header(100, "free"), Bytes(12, 5)}));
    MemorySource source(data);
    auto parent = next_child_box(source);
    ASSERT_TRUE(parent && *parent);
    auto child = next_child_box(**parent);
    ASSERT_TRUE(child && *child);
    BoxReader& box = **child;
    ASSERT_TRUE(skip_bytes(box, 10));
    EXPECT_EQ(be_u32(box).error(), Error::unexpected_eof());
}

TEST(BoxReader, StrayBytesAtTheEndOfAParent) {
    // Fewer than 8 bytes are eaten quietly; 8 zero bytes are a header of unknown size.
    for (const auto& [stray, expect_ok] : {std::pair{Bytes(5, 0), true}, std::pair{Bytes(8, 0), false}}) {
        const Bytes data = testing::box("udta", testing::cat({testing::box("free"), stray}));
        MemorySource source(data);
        auto parent = next_child_box(source);
        ASSERT_TRUE(parent && *parent);
        BoxReader& udta = **parent;
        {
            auto child = next_child_box(udta);
            ASSERT_TRUE(child && *child);
            ASSERT_TRUE(skip_box_content(**child));
        }
        auto next = next_child_box(udta);
        if (expect_ok) {
            ASSERT_TRUE(next);
            EXPECT_FALSE(next->has_value());
            EXPECT_TRUE(check_parser_state(udta));
        } else {
            EXPECT_EQ(next.error(), Error::unsupported("unknown sized box"));
        }
    }
}

TEST(BoxReader, UnreadContentFailsTheCheckAndIsReportedOnRelease) {
    vbase::log::ScopedCapture capture;
    const Bytes data = testing::box("free", Bytes(3, 0));
    MemorySource source(data);
    {
        auto child = next_child_box(source);
        ASSERT_TRUE(child && *child);
        EXPECT_EQ(check_parser_state(**child).error(), Error::invalid(Status::CheckParserStateErr));
    }
    EXPECT_EQ(capture.find("bad parser state: 3 content bytes left").size(), 1u);
    EXPECT_EQ(capture.find("Dropping 3 bytes in 'free'").size(), 1u);
}

class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::size_t size) : size_(size) {}
    vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        requests.push_back(buffer.size());
        const std::size_t n = std::min(buffer.size(), size_ - position_);
        std::fill_n(buffer.data(), n, 0);
        position_ += n;
        return n;
    }
    std::vector<std::size_t> requests;

private:
    std::size_t size_;
    std::size_t position_ = 0;
};

TEST(Primitives, SkipsInScratchSizedPiecesAndStopAtTheEnd) {
    CountingSource big(1 << 20);
    ASSERT_TRUE(skip_bytes(big, 20000));
    EXPECT_EQ(big.requests, (std::vector<std::size_t>{8192, 8192, 3616}));
    CountingSource small(4);
    EXPECT_TRUE(skip_bytes(small, 10));
}

TEST(Primitives, ExactReadsBuffersAndFullBoxPrefix) {
    const Bytes two{1, 2};
    MemorySource s1(two);
    EXPECT_EQ(*be_u16(s1), 258);
    const Bytes one{1};
    MemorySource s2(one);
    EXPECT_EQ(be_u16(s2).error(), Error::unexpected_eof());

    const Bytes prefix{1, 0, 0, 5};
    MemorySource s3(prefix);
    const auto vf = read_fullbox_version_flags(s3);
    ASSERT_TRUE(vf);
    EXPECT_EQ(vf->version, 1);
    EXPECT_EQ(vf->flags, 5u);

    const Bytes four{1, 2, 3, 4};
    MemorySource s4(four);
    EXPECT_TRUE(read_buf(s4, 0)->empty());
    EXPECT_EQ(read_buf(s4, 10).error(), Error::invalid(Status::ReadBufErr));
    // A length far beyond the data reserves only what can arrive, so it fails as a short read.
    MemorySource s5(four);
    EXPECT_EQ(read_buf(s5, std::uint64_t{1} << 62).error(), Error::invalid(Status::ReadBufErr));

    Bytes out;
    ASSERT_TRUE(write_be_u32(out, 258));
    EXPECT_EQ(out, (Bytes{0, 0, 1, 2}));
}

TEST(Primitives, InterruptedReadsAreRepeated) {
    const Bytes data = testing::cat({testing::ftyp(), testing::moov({testing::mvhd(600)})});
    MemorySource memory(data);
    testing::InterruptingSource interrupting(memory);
    const auto movie = read_movie(interrupting);
    ASSERT_TRUE(movie) << movie.error().debug_text();
    EXPECT_EQ(movie->timescale, 600u);
}

TEST(Primitives, ItemPayloadsAndFlag) {
    using testing::box;
    const auto data_box = [](Bytes payload) { return box("data", testing::cat({Bytes(8, 0), payload})); };
    struct Case {
        const char* name;
        Bytes item_children;
        std::vector<Bytes> payloads;
        std::optional<bool> flag = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"two data boxes, the last wins", testing::cat({data_box({0}), data_box({1})}), {{0}, {1}}, true},
        {"name box skipped", testing::cat({box("name", Bytes(3, 'x')), data_box({2})}), {{2}}, false},
        {"no data box", box("name", Bytes(3, 'x')), {}, std::nullopt},
        {"data shorter than its header", box("data", Bytes(5, 0)), {{}}, std::nullopt},
        {"64-bit data header drops 8 payload bytes",
         testing::wide_box("data", testing::cat({Bytes(8, 0), Bytes{9, 9, 9, 9, 9, 9, 9, 9, 1}})), {{1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes item = box("cpil", c.item_children);
        {
            MemorySource source(item);
            auto child = next_child_box(source);
            ASSERT_TRUE(child && *child);
            const auto payloads = read_item_data_payloads(**child);
            ASSERT_TRUE(payloads) << payloads.error().debug_text();
            EXPECT_EQ(*payloads, c.payloads);
        }
        MemorySource source(item);
        auto child = next_child_box(source);
        ASSERT_TRUE(child && *child);
        EXPECT_EQ(*read_item_flag(**child), c.flag);
    }
}

TEST(Errors, TextsAndIoConversions) {
    EXPECT_EQ(Error::invalid(Status::MvhdBadVersion).debug_text(), "InvalidData(MvhdBadVersion)");
    EXPECT_EQ(Error::unsupported("unknown sized box").display_text(), "Unsupported(\"unknown sized box\")");
    EXPECT_EQ(Error::unsupported("unknown sized box").debug_text(true), "Unsupported(\n    \"unknown sized box\",\n)");
    EXPECT_EQ(Error::moov_missing().debug_text(true), "MoovMissing");

    struct Case {
        Error error;
        IoErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Error::from_io_error(IoError::unexpected_eof("some message")), IoErrorKind::UnexpectedEof, "UnexpectedEOF"},
        {Error::invalid(Status::BoxBadSize), IoErrorKind::Other, "InvalidData(BoxBadSize)"},
        {Error::moov_missing(), IoErrorKind::Other, "MoovMissing"},
        {Error::out_of_memory(), IoErrorKind::Other, "OutOfMemory"},
    };
    for (const auto& c : cases) {
        const IoError io = c.error.into_io_error();
        EXPECT_EQ(io.kind, c.kind) << c.text;
        EXPECT_EQ(io.text(), c.text);
        ASSERT_TRUE(io.inner);
        EXPECT_EQ(*io.inner, c.error);
    }
    // An interruption that reaches the conversion is carried as Io and given back unchanged.
    const Error interrupted = Error::from_io_error(IoError{IoErrorKind::Interrupted, "again", nullptr});
    EXPECT_EQ(interrupted.kind(), ErrorKind::Io);
    const IoError back = interrupted.into_io_error();
    EXPECT_EQ(back.kind, IoErrorKind::Interrupted);
    EXPECT_EQ(back.text(), "again");
    EXPECT_EQ(back.inner, nullptr);
}

TEST(Errors, EveryStatusHasItsName) {
    // The whole numbering, so that two names swapped anywhere show.
    const std::vector<std::string_view> expected = {
        "Ok", "BadArg", "Invalid", "Unsupported", "Eof", "Io", "Oom", "A1lxEssential", "A1opNoEssential",
        "AlacBadMagicCookieSize", "AlacFlagsNonzero", "Av1cMissing", "BitReaderError", "BoxBadSize",
        "BoxBadWideSize", "CheckParserStateErr", "ColrBadQuantity", "ColrBadSize", "ColrBadType",
        "ColrReservedNonzero", "ConstructionMethod", "CttsBadSize", "CttsBadVersion", "DflaBadMetadataBlockSize",
        "DflaFlagsNonzero", "DflaMissingMetadata", "DflaStreamInfoBadSize", "DflaStreamInfoNotFirst",
        "DopsChannelMappingWriteErr", "DopsOpusHeadWriteErr", "ElstBadVersion", "EsdsBadAudioSampleEntry",
        "EsdsBadDescriptor", "EsdsDecSpecificIntoTagQuantity", "FtypBadSize", "FtypNotFirst", "HdlrNameNoNul",
        "HdlrNameNotUtf8", "HdlrNotFirst", "HdlrPredefinedNonzero", "HdlrReservedNonzero", "HdlrTypeNotPict",
        "HdlrUnsupportedVersion", "HdrlBadQuantity", "IdatBadQuantity", "IdatMissing", "IinfBadChild",
        "IinfBadQuantity", "IlocBadConstructionMethod", "IlocBadExtent", "IlocBadExtentCount", "IlocBadFieldSize",
        "IlocBadQuantity", "IlocBadSize", "IlocDuplicateItemId", "IlocNotFound", "IlocOffsetOverflow",
        "ImageItemType", "InfeFlagsNonzero", "InvalidUtf8", "IpcoIndexOverflow", "IpmaBadIndex", "IpmaBadItemOrder",
        "IpmaBadQuantity", "IpmaBadVersion", "IpmaDuplicateItemId", "IpmaFlagsNonzero", "IpmaIndexZeroNoEssential",
        "IpmaTooBig", "IpmaTooSmall", "IprpBadChild", "IprpBadQuantity", "IprpConflict", "IrefBadQuantity",
        "IrefRecursion", "IspeMissing", "ItemTypeMissing", "LselNoEssential", "MdhdBadTimescale", "MdhdBadVersion",
        "MehdBadVersion", "MetaBadQuantity", "MissingAvifOrAvisBrand", "MissingMif1Brand", "MoovBadQuantity",
        "MoovMissing", "MultipleAlpha", "MvhdBadTimescale", "MvhdBadVersion", "NoImage", "PitmBadQuantity",
        "PitmMissing", "PitmNotFound", "PixiBadChannelCount", "PixiMissing", "PsshSizeOverflow", "ReadBufErr",
        "SchiQuantity", "StsdBadAudioSampleEntry", "StsdBadVideoSampleEntry", "TkhdBadVersion", "TxformBeforeIspe",
        "TxformNoEssential", "TxformOrder"};
    ASSERT_EQ(kStatusCount, expected.size());
    for (std::uint32_t i = 0; i < kStatusCount; ++i) EXPECT_EQ(status_name(static_cast<Status>(i)), expected[i]) << i;
    EXPECT_EQ(static_cast<int>(Status::CheckParserStateErr), 15);
    EXPECT_EQ(static_cast<int>(Status::TxformOrder), 103);
    EXPECT_EQ(status_name(static_cast<Status>(kStatusCount)), "?");
}

TEST(BoxTypes, CodesPositionsAndTextForms) {
    EXPECT_EQ(box_type_position(box_type_from_fourcc(0x75756964)), 77u);  // uuid
    EXPECT_EQ(box_type_position(BoxType::ftyp), 0u);
    EXPECT_EQ(box_type_position(BoxType::soco), 128u);
    EXPECT_EQ(box_type_position(box_type_from_fourcc(0x66726565)), kKnownBoxTypeCount);  // free is unknown
    for (std::size_t i = 0; i < kKnownBoxTypeCount; ++i) EXPECT_EQ(box_type_position(kKnownBoxTypes[i]), i);
    for (std::uint32_t code : {0u, 0x66726565u, 0xA9616C62u, 0xFFFFFFFFu})
        EXPECT_EQ(to_fourcc(box_type_from_fourcc(code)), code);

    const FourCC alb = FourCC::from_type(BoxType::c_alb);
    EXPECT_EQ(alb.text(), "null");
    EXPECT_EQ(alb.debug_text(), "[169, 97, 108, 98]");
    EXPECT_EQ(FourCC::from_type(BoxType::dot_mp3).text(), ".mp3");
    EXPECT_EQ(FourCC::from_code(0).text(), std::string(4, '\0'));
    EXPECT_NE(BoxType::avcC, BoxType::avc1);
}

}  // namespace
}  // namespace isoboxer
