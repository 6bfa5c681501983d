/*
 * Writes sample table boxes byte by byte, parses them through read_movie and checks what the
 * parser keeps, refuses or warns about. read_stbl wraps the given boxes in a movie with one track
 * and hands back that track or the parser's error, so a test supplies just the tables it is about.
 * Malformed input comes from counts, sizes and versions that disagree with the bytes behind them.
 */
#include "box_writer.hpp"

#include "isoboxer/isoboxer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace isoboxer {
namespace {

using namespace testing;

Result<TrackInfo> read_stbl(const Bytes& stbl_children, const std::string& handler = "meta") {
    VTRY(auto movie, read_movie(moov({trak(1, handler, 1000, stbl_children)})));
    return std::move(movie.tracks.at(0));
}

// The count is written as given and not derived from the entries, so a case can make the two
// disagree.
Bytes ctts(std::uint8_t version, std::uint32_t count, const Bytes& entries) {
    Bytes c;
    put_u32(c, count);
    append(c, entries);
    return full_box("ctts", version, 0, c);
}

TEST(SampleTable, PlainTablesAndTheirPadding) {
    Bytes co64_content;
    put_u32(co64_content, 1);
    put_u64(co64_content, 0x123456789ull);
    Bytes padded_stts = stts({{3, 10}});
    // Byte 3 is the low byte of the big-endian box size; raising it by 4 takes in the four zero
    // bytes appended next, 24 to 28, with no carry into byte 2. Without it they would fall outside
    // the box and be read as the start of another.
    padded_stts[3] += 4;
    append(padded_stts, zeros(4));
    Bytes stsz_fixed = stsz(512, {}, 1000);
    stsz_fixed[3] += 8;
    append(stsz_fixed, zeros(8));  // sizes after a fixed size are padding

    // Both offset tables fill the same field, so the order matters: co64 comes after stco and
    // wins. The stz2 box leaves the sizes read from stsz alone.
    const auto track = read_stbl(cat({padded_stts, stsz_fixed, stco({0xFFFFFFFF}), full_box("co64", 0, 0, co64_content),
                                      box("stz2", zeros(12)), stsc({{1, 2, 1}})}));
    ASSERT_TRUE(track) << track.error().debug_text();
    EXPECT_EQ(track->stts->samples.size(), 1u);
    EXPECT_EQ(track->stsz->sample_size, 512u);
    EXPECT_TRUE(track->stsz->sample_sizes.empty());
    EXPECT_EQ(track->stco->offsets, (std::vector<std::uint64_t>{0x123456789ull}));  // co64 replaced stco
    EXPECT_EQ(track->stsc->samples.at(0).samples_per_chunk, 2u);

    const auto stco_wide = read_stbl(stco({0xFFFFFFFF}));
    EXPECT_EQ(stco_wide->stco->offsets.at(0), 4294967295u);

    // A count beyond the entries present fails at the first read past the box.
    Bytes short_stts;
    put_u32(short_stts, 10);
    append(short_stts, u32s({1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(read_stbl(full_box("stts", 0, 0, short_stts)).error(), Error::unexpected_eof());
    // A huge count in a tiny box reserves only what the box can hold.
    Bytes huge;
    put_u32(huge, 0xFFFFFFFF);
    EXPECT_EQ(read_stbl(full_box("stsc", 0, 0, huge)).error(), Error::unexpected_eof());
}

TEST(SampleTable, CompositionOffsets) {
    struct Case {
        const char* name;
        Bytes box;
        std::optional<Error> error = std::nullopt;
        std::vector<std::int64_t> offsets = {};
    };
    // An entry takes 8 bytes, so 0x20000000 entries need 2^32, which would wrap to 0 in 32 bits
    // and seem to fit the empty box. Three entries need 24 bytes and find 20. One entry in 12
    // bytes leaves 4 over, an error here though stts accepts padding. Version 2 fails only once
    // there is an entry to read.
    const std::vector<Case> cases = {
        {"v0 offsets read as signed", ctts(0, 1, u32s({1, 0xFFFFFFFF})), std::nullopt, {-1}},
        {"v1", ctts(1, 2, u32s({1, 5, 2, 0xFFFFFFFE})), std::nullopt, {5, -2}},
        {"count beyond the 32-bit byte count", ctts(0, 0x20000000, {}), Error::invalid(Status::CttsBadSize)},
        {"count beyond the box", ctts(0, 3, zeros(20)), Error::invalid(Status::CttsBadSize)},
        {"spare bytes", ctts(0, 1, zeros(12)), Error::invalid(Status::CheckParserStateErr)},
        {"version 2 without entries", ctts(2, 0, {}), std::nullopt, {}},
        {"version 2 with an entry", ctts(2, 1, zeros(8)), Error::invalid(Status::CttsBadVersion)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto track = read_stbl(c.box);
        if (c.error) {
            ASSERT_FALSE(track);
            EXPECT_EQ(track.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(track) << track.error().debug_text();
        std::vector<std::int64_t> got;
        for (const auto& e : track->ctts->samples) {
            // Holds for version 0 boxes too: their offsets are stored in the signed form.
            EXPECT_EQ(e.time_offset.version, TimeOffsetValue::Version::Version1);
            got.push_back(e.time_offset.value);
        }
        EXPECT_EQ(got, c.offsets);
    }
}

TEST(SampleTable, DescriptionCountsAndTrackTypes) {
    const Bytes entry = box("gpmd", zeros(8));
    // A crafted description of many empty 8-byte entries, each costing a record of hundreds:
    // the first kMaxSampleEntries are kept, the rest read and counted.
    const auto entries = [](std::uint64_t n) {
        Bytes out;
        for (std::uint64_t i = 0; i < n; ++i) append(out, box("gpmd"));
        return out;
    };
    constexpr auto kMax = static_cast<std::uint32_t>(kMaxSampleEntries);
    struct Case {
        const char* name;
        Bytes stsd;
        std::string handler;
        std::size_t entries;
        bool warns = false;
        std::uint64_t passed_over = 0;
    };
    // entries_passed_over counts entries read beyond the cap, not the claimed count minus those
    // kept: 4,000,000 claimed with kMax + 3 present gives 3. Entries behind the claimed count are
    // not included, as with a count of 1 before two entries.
    const std::vector<Case> cases = {
        {"count 0", stsd(0, entry), "meta", 0},
        {"count above the entries present", stsd(3, cat({entry, entry})), "meta", 2},
        {"count below the entries present", stsd(1, cat({entry, entry})), "meta", 1},
        {"flags 1 warn", stsd(1, entry, 1), "meta", 1, true},
        {"unknown handler", stsd(2, cat({entry, entry})), "text", 2},
        {"as many entries as kept", stsd(kMax, cat({entry, entries(kMax - 1)})), "meta", kMax},
        {"more entries than kept", stsd(kMax + 1000, cat({entry, entries(kMax + 999)})), "meta", kMax, false, 1000},
        {"more entries than kept, fewer present than counted", stsd(4'000'000, entries(kMax + 3)), "meta", kMax, false,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case keeps one case's warning from being counted in the next.
        vbase::log::ScopedCapture capture;
        const auto track = read_stbl(c.stsd, c.handler);
        ASSERT_TRUE(track) << track.error().debug_text();
        ASSERT_EQ(track->stsd->descriptions.size(), c.entries);
        // Capacity is checked along with size since the claimed count, up to 4,000,000 here, must
        // not drive the reservation past the cap.
        EXPECT_LE(track->stsd->descriptions.capacity(), kMaxSampleEntries);
        EXPECT_EQ(track->stsd->entries_passed_over, c.passed_over);
        for (const auto& d : track->stsd->descriptions) EXPECT_TRUE(std::holds_alternative<UnknownEntry>(d));
        EXPECT_EQ(capture.find("Unexpected `flags` value for SampleDescriptionBox (stsd): 1").size(), c.warns ? 1u : 0u);
    }
    // An entry header of unknown size fails the whole description, past the entries kept too.
    Bytes size0;
    put_u32(size0, 0);
    put_code(size0, "gpmd");
    EXPECT_EQ(read_stbl(stsd(1, size0)).error(), Error::unsupported("unknown sized box"));
    // The bad header sits behind kMax + 1 good ones, so headers past the cap must still be parsed
    // for this to fail.
    EXPECT_EQ(read_stbl(stsd(kMax + 2, cat({entries(kMax + 1), size0}))).error(), Error::unsupported("unknown sized box"));
    // A handler that comes after minf leaves the entries read as an unknown track's.
    const Bytes late_hdlr = box("trak", {tkhd(1), box("mdia", {mdhd(1000), box("minf", {box("stbl", {stsd(1, entry)})}),
                                                               hdlr("vide")})});
    const auto movie = read_movie(moov({late_hdlr}));
    ASSERT_TRUE(movie);
    // The late handler still sets the track's type, even though it comes too late for the entries.
    EXPECT_EQ(movie->tracks[0].track_type, TrackType::Video);
    EXPECT_TRUE(std::holds_alternative<UnknownEntry>(movie->tracks[0].stsd->descriptions.at(0)));
}

}  // namespace
}  // namespace isoboxer
