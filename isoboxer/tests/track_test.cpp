/*
 * Checks what the movie reader makes of the boxes under a track box: edit lists, track and media
 * headers, handler types and track references. The box bytes are built in memory, with local
 * writers where a test needs odd versions, flags or field values, and read_one_track wraps them in
 * a movie and returns the single track or the read's error. The two larger tests run a table of
 * cases through one loop, with each row's name in the failure trace. A log capture is opened
 * before the read, because some faults are only logged while the read still succeeds.
 */
#include "box_writer.hpp"

#include "isoboxer/isoboxer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace isoboxer {
namespace {

using namespace testing;

// The children are the whole content of the track box, so a test can leave out a header or give
// the same box twice. An error of the read comes back unchanged, which lets tests compare it
// exactly.
Result<TrackInfo> read_one_track(const Bytes& trak_children) {
    VTRY(auto movie, read_movie(moov({mvhd(), box("trak", trak_children)})));
    // A track count other than one has no error of its own here, so it borrows moov_missing to
    // fail the caller's check.
    if (movie.tracks.size() != 1) return vbase::err(Error::moov_missing());
    return std::move(movie.tracks[0]);
}

// One edit, with fields wide enough for version 1. A media_time of -1 makes it an empty edit,
// which delays the media that follows.
struct E {
    std::uint64_t segment_duration;
    std::int64_t media_time;
};

// Builds an edts box around one elst. Only version 1 gets 64-bit fields; any other number, such as
// the unsupported 2, is written in the 32-bit layout. The trailing zeros lie inside the elst but
// are not in its entry count.
Bytes elst(std::uint8_t version, std::uint32_t flags, std::vector<E> edits, std::size_t trailing = 0) {
    Bytes c;
    put_u32(c, static_cast<std::uint32_t>(edits.size()));
    for (const auto& e : edits) {
        if (version == 1) {
            put_u64(c, e.segment_duration);
            put_u64(c, static_cast<std::uint64_t>(e.media_time));
        } else {
            put_u32(c, static_cast<std::uint32_t>(e.segment_duration));
            // The cast keeps the two's complement bits, so -1 is written as 0xFFFFFFFF.
            put_u32(c, static_cast<std::uint32_t>(e.media_time));
        }
        // The media rate of 1: a 16-bit integer part of 1 and a fraction of 0.
        put_u32(c, 0x00010000);
    }
    append(c, zeros(trailing));
    return box("edts", {full_box("elst", version, flags, c)});
}

TEST(Track, EditListRules) {
    struct Case {
        const char* name;
        Bytes edts;
        // An expected nullopt means that the track must hold no value there, which differs from an
        // expected 0.
        std::optional<std::uint64_t> empty = std::nullopt, segment = std::nullopt, media_time = std::nullopt;
        std::optional<bool> looped = std::nullopt;
        const char* log = nullptr;
        std::optional<Error> error = std::nullopt;
    };
    // A first edit with media time -1 gives the empty duration and the next edit gives the rest:
    // {500, -1}, {1000, 2000} reads as 500, 1000 and 2000. Other negative times become 0 with a
    // log message. The looped mark needs flags of exactly 1, so 3 does not set it, and it is taken
    // even from a list whose edits are ignored: the last row keeps 1000 and 24 from the first list
    // but turns looped. The version matters only once an entry is read, so an empty version 2 list
    // passes.
    const std::vector<Case> cases = {
        {"one edit at 0", elst(0, 0, {{1000, 0}}), 0, 1000, 0, false},
        {"empty edit then media", elst(0, 0, {{500, -1}, {1000, 2000}}), 500, 1000, 2000, false},
        {"lone empty edit", elst(0, 0, {{1000, -1}}), {}, {}, {}, false, "expected additional edit, ignoring edit list"},
        {"negative media time", elst(0, 0, {{1000, -5}}), 0, 1000, 0, false, "unexpected negative media time in edit"},
        {"two empty edits", elst(0, 0, {{500, -1}, {1000, -1}}), 500, 1000, 0, false,
         "unexpected negative media time in edit"},
        {"three edits", elst(0, 0, {{500, -1}, {1000, 0}, {700, 40}}), 500, 1000, 0, false,
         "ignoring edit list with 3 entries"},
        {"version 1", elst(1, 0, {{1ull << 33, 1ll << 34}}), 0, 1ull << 33, 1ull << 34, false},
        {"empty list, version 2", elst(2, 1, {}), {}, {}, {}, true, "empty edit list"},
        {"version 2 with an entry", elst(2, 0, {{1, 1}}), {}, {}, {}, {}, nullptr, Error::invalid(Status::ElstBadVersion)},
        {"flags 3 are not looped", elst(0, 3, {{1000, 0}}), 0, 1000, 0, false},
        {"trailing bytes are skipped", elst(0, 0, {{1000, 0}}, 4), 0, 1000, 0, false},
        {"later list wins", cat({elst(0, 0, {{1000, 24}}), elst(0, 1, {{2000, 48}})}), 0, 2000, 48, true},
        {"ignored list keeps the earlier values", cat({elst(0, 0, {{1000, 24}}), elst(0, 1, {{5, -1}})}), 0, 1000, 24,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vbase::log::ScopedCapture capture;
        const auto track = read_one_track(c.edts);
        if (c.error) {
            ASSERT_FALSE(track);
            EXPECT_EQ(track.error(), *c.error);
            // A failed read has no track to look into, so the remaining checks are left out.
            continue;
        }
        ASSERT_TRUE(track) << track.error().debug_text();
        EXPECT_EQ(track->empty_duration, c.empty);
        EXPECT_EQ(track->edit_segment_duration, c.segment);
        // The media time is wrapped in a type of its own, so presence and value are compared
        // separately, and the value is read only where one is expected.
        EXPECT_EQ(track->media_time.has_value(), c.media_time.has_value());
        if (c.media_time) {
            EXPECT_EQ(track->media_time->value, *c.media_time);
        }
        EXPECT_EQ(track->looped, c.looped);
        // Rows without a message do not claim that the log stays empty.
        if (c.log) {
            EXPECT_FALSE(capture.find(c.log).empty()) << c.log;
        }
    }
}

TEST(Track, HeaderFlagsAndDurations) {
    // A track counts as enabled only when the two lowest flag bits are both set: 3 and 7 pass,
    // while 1 or 2 alone do not.
    for (const auto& [flags, disabled] : {std::pair{0u, true}, {1u, true}, {2u, true}, {3u, false}, {7u, false}}) {
        const auto track = read_one_track(tkhd(9, flags, 64u << 16, 48u << 16));
        ASSERT_TRUE(track);
        EXPECT_EQ(track->tkhd->disabled, disabled) << flags;
        EXPECT_EQ(track->tkhd->width >> 16, 64u);
        EXPECT_EQ(track->track_id, 9u);
        // The last matrix element is 2.30 fixed point, so this is 1.0.
        EXPECT_EQ(track->tkhd->matrix.w, 0x40000000);
    }
    Bytes long_tkhd = tkhd(1);
    // Byte 3 is the low byte of the big-endian box size. It grows along with the content, so the
    // box is well formed but has four bytes left after its last field, which is an error here
    // although an edit list may have them.
    long_tkhd[3] += 4;
    append(long_tkhd, zeros(4));
    EXPECT_EQ(read_one_track(long_tkhd).error(), Error::invalid(Status::CheckParserStateErr));

    // mdhd: all ones is an unknown duration in both versions; a cut tail is skipped quietly.
    Bytes v1 = zeros(16);
    // Version 1 has two 64-bit times, the 16 zeros above, then a 32-bit timescale and a 64-bit
    // duration. The last four bytes are the language and a predefined field.
    put_u32(v1, 90000);
    put_u64(v1, ~std::uint64_t{0});
    append(v1, zeros(4));
    for (const Bytes& m : {mdhd(1000, 0xFFFFFFFF), full_box("mdhd", 1, 0, v1)}) {
        const auto track = read_one_track(box("mdia", {m}));
        ASSERT_TRUE(track) << track.error().debug_text();
        EXPECT_TRUE(track->timescale.has_value());
        EXPECT_FALSE(track->duration.has_value());
    }
    Bytes cut = mdhd(1000, 5);
    cut.resize(cut.size() - 4);
    // The stated size must shrink with the bytes, or the box would reach past the end of its
    // parent.
    cut[3] -= 4;
    EXPECT_EQ(read_one_track(box("mdia", {cut}))->duration->value, 5u);
    // A timescale of 0 costs the track its times, reported on it, and nothing else.
    {
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const auto timeless = read_one_track(box("mdia", {mdhd(0, 500)}));
        ASSERT_TRUE(timeless) << timeless.error().debug_text();
        EXPECT_FALSE(timeless->timescale);
        // The stated duration of 500 is dropped too, since it has no meaning without a timescale.
        EXPECT_FALSE(timeless->duration);
        EXPECT_EQ(timeless->timescale_fault, Status::MdhdBadTimescale);
        EXPECT_EQ(capture.find("InvalidData(MdhdBadTimescale)").size(), 1u);
        EXPECT_FALSE(read_one_track(box("mdia", {mdhd(1000, 5)}))->timescale_fault);
    }
    // An unknown version, unlike a zero timescale, fails the whole read.
    EXPECT_EQ(read_one_track(box("mdia", {full_box("mdhd", 3, 0, zeros(20))})).error(),
              Error::invalid(Status::MdhdBadVersion));
    // Values carry the track's index.
    const auto movie = read_movie(moov({box("trak"), box("trak"), box("trak", {box("mdia", {mdhd(48000, 96000)})})}));
    ASSERT_TRUE(movie);
    // The index counts from 0 and includes the two empty track boxes before this one.
    EXPECT_EQ(movie->tracks[2].timescale->track_index, 2u);
    EXPECT_EQ(movie->tracks[2].duration->track_index, 2u);
}

// Writes the handler fields exactly as given. The name gets no terminating NUL of its own, so a
// caller can leave it out.
Bytes hdlr_raw(std::uint8_t version, std::uint32_t flags, std::uint32_t pre_defined, const std::string& type,
               std::uint32_t reserved0, const Bytes& name) {
    Bytes c;
    put_u32(c, pre_defined);
    put_code(c, type);
    append(c, u32s({reserved0, 0, 0}));
    append(c, name);
    return full_box("hdlr", version, flags, c);
}

TEST(Track, HandlerChecksAndKinds) {
    struct Case {
        const char* name;
        Bytes mdia_children;
        // Not looked at in rows that expect an error.
        TrackType type;
        std::vector<std::string> warnings;
        std::optional<Error> error = std::nullopt;
    };
    const Bytes name_ok{'V', 'i', 'd', 0};
    // Faults in the name or the reserved fields cost a warning and leave the type intact. Bad
    // flags or a bad version end the read, and the row with both wrong shows that the flags are
    // checked first.
    const std::vector<Case> cases = {
        {"video", hdlr_raw(0, 0, 0, "vide", 0, name_ok), TrackType::Video, {}},
        {"metadata", hdlr_raw(0, 0, 0, "meta", 0, name_ok), TrackType::Metadata, {}},
        {"sound", hdlr_raw(0, 0, 0, "soun", 0, name_ok), TrackType::Audio, {}},
        {"timecode is unknown", hdlr_raw(0, 0, 0, "tmcd", 0, name_ok), TrackType::Unknown, {}},
        {"name without NUL", hdlr_raw(0, 0, 0, "vide", 0, Bytes(12, 'a')), TrackType::Video,
         {"InvalidData(HdlrNameNoNul)"}},
        {"empty name", hdlr_raw(0, 0, 0, "pict", 0, {}), TrackType::Picture, {"InvalidData(HdlrNameNoNul)"}},
        {"name not UTF-8", hdlr_raw(0, 0, 0, "auxv", 0, Bytes{0xFF, 0}), TrackType::AuxiliaryVideo,
         {"InvalidData(HdlrNameNotUtf8)"}},
        {"pre_defined and reserved", hdlr_raw(0, 0, 1, "vide", 1, name_ok), TrackType::Video,
         {"InvalidData(HdlrPredefinedNonzero)", "InvalidData(HdlrReservedNonzero)"}},
        {"flags before version", hdlr_raw(3, 1, 0, "vide", 0, name_ok), TrackType::Unknown, {},
         Error::unsupported("expected flags to be 0")},
        {"version 1", hdlr_raw(1, 0, 0, "vide", 0, name_ok), TrackType::Unknown, {},
         Error::invalid(Status::HdlrUnsupportedVersion)},
        {"unknown handler keeps the earlier kind",
         cat({hdlr_raw(0, 0, 0, "vide", 0, name_ok), hdlr_raw(0, 0, 0, "abcd", 0, name_ok)}), TrackType::Video, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vbase::log::ScopedCapture capture;
        const auto track = read_one_track(box("mdia", c.mdia_children));
        if (c.error) {
            ASSERT_FALSE(track);
            EXPECT_EQ(track.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(track) << track.error().debug_text();
        EXPECT_EQ(track->track_type, c.type);
        std::vector<std::string> warnings;
        for (const auto& e : capture.entries())
            if (e.level == vbase::log::Level::Warn) warnings.push_back(e.message);
        // The full list is compared, so an extra, missing or reordered warning fails the row.
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(Track, References) {
    const auto track = read_one_track(box("tref", {box("auxl", u32s({3, 4})), box("cdsc", u32s({9}))}));
    ASSERT_TRUE(track);
    // Only the auxl reference is kept; cdsc is passed over without an error.
    ASSERT_EQ(track->tref->references.size(), 1u);
    EXPECT_EQ(track->tref->references[0].track_ids, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_TRUE(read_one_track(box("tref"))->tref->references.empty());
    // Track IDs take four bytes each, so six bytes hold one ID and leave two over.
    EXPECT_EQ(read_one_track(box("tref", {box("auxl", Bytes(6, 0))})).error(),
              Error::invalid(Status::CheckParserStateErr));
    // auxl directly under trak is just another box.
    EXPECT_FALSE(read_one_track(box("auxl", Bytes(6, 0)))->tref.has_value());
}

}  // namespace
}  // namespace isoboxer
