/*
 * Checks read_movie on byte sequences put together in memory: which layouts give a movie, which
 * give an error, and what is kept or logged on the way. Rows of the MovieCase shape go through
 * expect_movie, while the header test has its own row type because it looks into mvex. A
 * ScopedCapture is set up before a read whose log lines are examined, since some outcomes, such as
 * dropped bytes, are checked through the log and not through the returned movie.
 */
#include "box_writer.hpp"

#include "isoboxer/isoboxer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace isoboxer {
namespace {

using namespace testing;

Bytes empty_trak(std::uint32_t id) { return box("trak", {tkhd(id)}); }

// The defaults describe a movie without tracks or timescale that reads without error. When error
// is set, the fields after it are not looked at.
struct MovieCase {
    const char* name;
    Bytes file;
    std::optional<Error> error = std::nullopt;
    std::size_t tracks = 0;
    std::optional<std::uint64_t> timescale = std::nullopt;
    std::uint64_t tracks_passed_over = 0;
};

// The movie read from the case's file: its error, or its tracks in order and its timescale.
void expect_movie(const MovieCase& c) {
    SCOPED_TRACE(c.name);
    const auto movie = read_movie(c.file);
    if (c.error) {
        ASSERT_FALSE(movie);
        EXPECT_EQ(movie.error(), *c.error) << movie.error().debug_text();
        return;
    }
    ASSERT_TRUE(movie) << movie.error().debug_text();
    ASSERT_EQ(movie->tracks.size(), c.tracks);
    // The index runs on across moov boxes: the row with two of them expects 0, 1 and 2.
    for (std::size_t i = 0; i < c.tracks; ++i) EXPECT_EQ(movie->tracks[i].index, i);
    EXPECT_EQ(movie->timescale, c.timescale);
    EXPECT_EQ(movie->tracks_passed_over, c.tracks_passed_over);
}

TEST(ReadMovie, TopLevelWalk) {
    Bytes mdat_too_long;
    // Claims 1000 bytes but has 8 + 392 = 400, so the file ends inside the box.
    put_u32(mdat_too_long, 1000);
    put_code(mdat_too_long, "mdat");
    append(mdat_too_long, Bytes(392, 0));
    Bytes mdat_size0;
    put_u32(mdat_size0, 0);
    put_code(mdat_size0, "mdat");
    Bytes uuid_cut;
    // A uuid box has a 16-byte type after the first 8 bytes; with 10 of them present the header
    // itself is cut, which ends the walk without an error, unlike the cut mdat body.
    put_u32(uuid_cut, 40);
    put_code(uuid_cut, "uuid");
    append(uuid_cut, Bytes(10, 1));

    // A tail too short for a header, such as 7 bytes, ends the walk quietly, while 8 bytes that
    // read as size 4 form a header and fail. An ftyp holds two 4-byte fields and then 4-byte
    // brands: 8 bytes leave no brands, 9 leave one byte over, and 6 run out in the second field.
    // With two moov boxes the tracks add up, 1 + 2 = 3, and the later timescale replaces 600 with
    // 1000.
    const std::vector<MovieCase> cases = {
        {"empty", {}, Error::moov_missing()},
        {"ftyp only", ftyp(), Error::moov_missing()},
        {"ftyp and mdat", cat({ftyp(), box("mdat", Bytes(10, 0))}), Error::moov_missing()},
        {"ftyp, moov, mdat", cat({ftyp(), moov({mvhd(600), empty_trak(1)}), box("mdat", Bytes(10, 0))}), {}, 1, 600},
        {"moov before ftyp", cat({moov({mvhd(600)}), ftyp()}), {}, 0, 600},
        {"moov after a large mdat", cat({box("mdat", Bytes(20000, 0)), moov({mvhd(90000)})}), {}, 0, 90000},
        {"stray bytes at the end", cat({moov({}), Bytes(7, 0xAB)}), {}, 0, {}},
        {"cut last box", cat({moov({mvhd()}), mdat_too_long}), Error::invalid(Status::CheckParserStateErr)},
        {"size-0 mdat after the movie", cat({moov({mvhd()}), mdat_size0}),
         Error::unsupported("Skipping past unknown sized box")},
        {"size-0 moov", [] { Bytes b; put_u32(b, 0); put_code(b, "moov"); return b; }(),
         Error::unsupported("unknown sized box")},
        {"stray bytes that read as a tiny size", cat({moov({}), u32s({4}), Bytes{'f', 'r', 'e', 'e'}}),
         Error::invalid(Status::BoxBadSize)},
        {"cut uuid header after the movie", cat({moov({}), uuid_cut}), {}, 0, {}},
        {"two moov boxes", cat({moov({mvhd(600), empty_trak(1)}), moov({mvhd(1000), empty_trak(2), empty_trak(3)})}), {},
         3, 1000},
        {"ftyp with 8 content bytes", cat({box("ftyp", Bytes(8, 'a')), moov({})}), {}, 0, {}},
        {"ftyp with 9 content bytes", cat({box("ftyp", Bytes(9, 'a')), moov({})}), Error::invalid(Status::FtypBadSize)},
        {"ftyp with 6 content bytes", cat({box("ftyp", Bytes(6, 'a')), moov({})}), Error::unexpected_eof()},
        {"moov cut between two children", [] {
             Bytes m = moov({mvhd(), empty_trak(1)});
             // Cuts off exactly the last child, so what is left is whole, but the moov header
             // still claims the old size.
             m.resize(m.size() - empty_trak(1).size());
             return m;
         }(), Error::invalid(Status::CheckParserStateErr)},
    };
    for (const auto& c : cases) expect_movie(c);
}

// Once a moov has been read, a line is logged after each top-level box, so moov, ftyp and free
// give three; the first comes before the ftyp is known.
TEST(ReadMovie, FoundMoovMessageNamesTheFtyp) {
    vbase::log::ScopedCapture capture;
    ASSERT_TRUE(read_movie(cat({moov({}), ftyp(), box("free")})));
    const auto lines = capture.find("found moov");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "found moov but no ftyp, could stop pure 'moov' parser now");
    EXPECT_EQ(lines[1].message, "found moov and ftyp, could stop pure 'moov' parser now");
    EXPECT_EQ(lines[2].target, "isoboxer");
}

Bytes mvhd_v(std::uint8_t version, std::uint32_t timescale, std::uint64_t duration, std::size_t padding = 0) {
    // Creation and modification time take 8 bytes each in version 1 and 4 each in version 0.
    Bytes c = zeros(version == 1 ? 16 : 8);
    put_u32(c, timescale);
    if (version == 1) put_u64(c, duration);
    else put_u32(c, static_cast<std::uint32_t>(duration));
    // The 80 bytes cover the fields from rate to next track id; padding goes beyond them.
    append(c, zeros(80 + padding));
    return full_box("mvhd", version, 0, c);
}

// Versions other than 1 get the 4-byte form, so the version 2 row has a whole value and fails on
// its version alone.
Bytes mehd(std::uint8_t version, std::uint64_t value, std::size_t extra = 0) {
    Bytes c;
    if (version == 1) put_u64(c, value);
    else put_u32(c, static_cast<std::uint32_t>(value));
    append(c, zeros(extra));
    return full_box("mehd", version, 0, c);
}

TEST(ReadMovie, MovieHeaderAndExtends) {
    struct Case {
        const char* name;
        Bytes moov_children;
        std::optional<Error> error = std::nullopt;
        std::optional<std::uint64_t> timescale = std::nullopt;
        bool has_mvex = false;
        std::optional<std::uint64_t> fragment_duration = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"v0, all-ones duration", mvhd_v(0, 600, 0xFFFFFFFF), {}, 600},
        {"v1 with padding", mvhd_v(1, 48000, 5, 8), {}, 48000},
        {"timescale 0", mvhd_v(0, 0, 1), Error::invalid(Status::MvhdBadTimescale)},
        {"version 2", full_box("mvhd", 2, 0, zeros(100)), Error::invalid(Status::MvhdBadVersion)},
        {"second mvhd wins", cat({mvhd_v(0, 600, 0), mvhd_v(0, 25, 0)}), {}, 25},
        {"mvex without mehd", box("mvex"), {}, {}, true},
        {"mehd v0 all ones is not widened", box("mvex", {mehd(0, 0xFFFFFFFF)}), {}, {}, true, 0xFFFFFFFFu},
        {"mehd v1", box("mvex", {mehd(1, 1ull << 40)}), {}, {}, true, 1ull << 40},
        {"mehd version 2", box("mvex", {mehd(2, 1)}), Error::invalid(Status::MehdBadVersion)},
        // Its 4 spare bytes stay in mvex, read as a header that the end of mvex cuts short.
        {"mehd with 4 spare bytes", box("mvex", {mehd(0, 77, 4)}), {}, {}, true, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vbase::log::ScopedCapture capture;
        const auto movie = read_movie(box("moov", c.moov_children));
        if (c.error) {
            ASSERT_FALSE(movie);
            EXPECT_EQ(movie.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(movie) << movie.error().debug_text();
        EXPECT_EQ(movie->timescale, c.timescale);
        ASSERT_EQ(movie->mvex.has_value(), c.has_mvex);
        if (c.has_mvex) {
            EXPECT_EQ(movie->mvex->fragment_duration.has_value(), c.fragment_duration.has_value());
            if (c.fragment_duration) {
                EXPECT_EQ(movie->mvex->fragment_duration->value, *c.fragment_duration);
            }
        }
    }
    vbase::log::ScopedCapture capture;
    ASSERT_TRUE(read_movie(box("moov", {mvhd_v(0, 600, 0xFFFFFFFF)})));
    // In a version 0 mvhd an all-ones duration becomes the 64-bit all-ones value, whereas the mehd
    // row above keeps 0xFFFFFFFF as it is.
    EXPECT_EQ(capture.find("MovieHeaderBox { timescale: 600, duration: 18446744073709551615 }").size(), 1u);
    ASSERT_TRUE(read_movie(box("moov", {box("mvex", {mehd(0, 77, 4)})})));
    EXPECT_EQ(capture.find("Dropping 4 bytes in 'mehd'").size(), 1u);
}

// Content without a box header, so that the same bytes fit box and wide_box. From version 1 on,
// kids is written as a count with no length per entry, so a key id must be 16 bytes.
Bytes pssh_content(std::uint8_t version, std::vector<Bytes> kids, Bytes data, std::size_t spare = 0) {
    Bytes c = {version, 0, 0, 0};
    append(c, Bytes(16, 0xEE));
    if (version > 0) {
        put_u32(c, static_cast<std::uint32_t>(kids.size()));
        for (auto& k : kids) append(c, k);
    }
    put_u32(c, static_cast<std::uint32_t>(data.size()));
    append(c, data);
    append(c, zeros(spare));
    return c;
}

TEST(ReadMovie, ProtectionSystemHeaders) {
    const Bytes v0 = box("pssh", pssh_content(0, {}, {1, 2}));
    const Bytes v1 = box("pssh", pssh_content(1, {Bytes(16, 1), Bytes(16, 2)}, {}, 4));
    const Bytes wide = wide_box("pssh", pssh_content(0, {}, {3}));
    const auto movie = read_movie(moov({v0, v1, wide}));
    ASSERT_TRUE(movie) << movie.error().debug_text();
    ASSERT_EQ(movie->psshs.size(), 3u);
    EXPECT_TRUE(movie->psshs[0].kid.empty());
    EXPECT_EQ(movie->psshs[0].data, (Bytes{1, 2}));
    EXPECT_EQ(movie->psshs[0].box_content, v0);
    EXPECT_EQ(movie->psshs[1].kid, (std::vector<Bytes>{Bytes(16, 1), Bytes(16, 2)}));
    EXPECT_EQ(movie->psshs[1].box_content, v1);  // spare bytes kept
    // The 64-bit form is rebuilt with an 8-byte header carrying the declared size.
    Bytes expected_wide;
    // The content is 4 + 16 + 4 + 1 = 25 bytes, so wide has 41 and the size field says 41, though
    // the rebuilt box has 8 + 25 = 33.
    put_u32(expected_wide, static_cast<std::uint32_t>(wide.size()));
    put_code(expected_wide, "pssh");
    append(expected_wide, Bytes(wide.begin() + 16, wide.end()));
    EXPECT_EQ(movie->psshs[2].box_content, expected_wide);

    Bytes too_long = pssh_content(0, {}, {});
    // Replaces the data length of 0 with 50 while no data follows.
    too_long.resize(too_long.size() - 4);
    put_u32(too_long, 50);
    EXPECT_EQ(read_movie(moov({box("pssh", too_long)})).error(), Error::invalid(Status::ReadBufErr));
    // Three bytes cannot fill the 4 bytes of version and flags.
    EXPECT_EQ(read_movie(moov({box("pssh", Bytes{0, 0, 0})})).error(), Error::unexpected_eof());
}

TEST(ReadMovie, FailedUserDataCostsOnlyItself) {
    // An item holding a child whose size is below its header length.
    Bytes bad_item_child;
    put_u32(bad_item_child, 4);
    put_code(bad_item_child, "data");
    const Bytes udta = box("udta", {full_box("meta", 0, 0, box("ilst", {box("\xA9nam", bad_item_child)}))});
    vbase::log::ScopedCapture capture;
    // The track comes after the user data, so finding it proves that reading went on past the
    // failure.
    const auto movie = read_movie(moov({mvhd(), udta, empty_trak(7)}));
    ASSERT_TRUE(movie) << movie.error().debug_text();
    ASSERT_TRUE(movie->userdata.has_value());
    ASSERT_FALSE(*movie->userdata);
    EXPECT_EQ(movie->userdata->error(), Error::invalid(Status::BoxBadSize));
    ASSERT_EQ(movie->tracks.size(), 1u);
    EXPECT_EQ(movie->tracks[0].track_id, 7u);
    EXPECT_EQ(capture.find("Err(InvalidData(BoxBadSize))").size(), 1u);
    EXPECT_FALSE(capture.find("remain ").empty());
}

TEST(ReadMovie, ErrorsFailTheWholeReadAndReleaseBoxes) {
    vbase::log::ScopedCapture capture;
    // Version 2 is refused before the 80 bytes behind version and flags are read, so they are what
    // gets dropped.
    const Bytes bad_trak = box("trak", {full_box("tkhd", 2, 0, zeros(80))});
    const auto movie = read_movie(cat({moov({mvhd(), empty_trak(1), bad_trak}), box("mdat", Bytes(8, 0))}));
    ASSERT_FALSE(movie);
    EXPECT_EQ(movie.error(), Error::invalid(Status::TkhdBadVersion));
    EXPECT_EQ(capture.find("Dropping 80 bytes in 'tkhd'").size(), 1u);
    // Each enclosing box gives up the same unread bytes, innermost first.
    EXPECT_EQ(capture.find("Dropping 80 bytes in 'trak'").size(), 1u);
    EXPECT_EQ(capture.find("Dropping 80 bytes in 'moov'").size(), 1u);
}

TEST(ReadMovie, TrackBoxesPastTheLimitAreReadButNotKept) {
    // A crafted movie of many empty 8-byte track boxes after a real one: the first kMaxTracks
    // are kept in order, the rest counted. A bad box past them still fails the reading.
    Bytes many;
    // With the real track this makes kMaxTracks + 904 boxes, hence 904 passed over.
    for (std::uint64_t i = 0; i < kMaxTracks + 903; ++i) append(many, box("trak"));
    // Takes kMaxTracks - 1 boxes of 8 bytes, which with the real track fill the limit exactly.
    const Bytes as_many(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(8 * (kMaxTracks - 1)));
    const Bytes bad_trak = box("trak", {full_box("tkhd", 2, 0, zeros(80))});
    const MovieCase cases[] = {
        {"as many as kept", moov({mvhd(600), empty_trak(7), as_many}), {}, kMaxTracks, 600},
        {"more than kept", moov({mvhd(600), empty_trak(7), many}), {}, kMaxTracks, 600, 904},
        {"a bad one past them", moov({mvhd(600), empty_trak(7), many, bad_trak}), Error::invalid(Status::TkhdBadVersion)},
    };
    for (const auto& c : cases) expect_movie(c);
    // Reads the file again because expect_movie does not return the movie; the id 7 shows that the
    // real track is still the first one kept.
    const auto kept = read_movie(cases[1].file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->tracks[0].track_id, 7u);
}

}  // namespace
}  // namespace isoboxer
