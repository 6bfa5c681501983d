/*
 * Checks how read_movie turns the item lists in a movie's user data into MetadataBox fields. Small
 * builders nest payload bytes in data boxes and items; read_items wraps a list in a whole moov,
 * reads it and unwraps the result. One test runs a table of lists through that path, the other
 * calls read_movie itself to see how several lists or user data boxes combine and where a failure
 * ends up.
 */
#include "box_writer.hpp"

#include "isoboxer/isoboxer.hpp"

#include <gtest/gtest.h>

namespace isoboxer {
namespace {

using namespace testing;

// The eight zero bytes fill the type and locale fields that precede the value.
Bytes data(const Bytes& payload) { return box("data", cat({Bytes(8, 0), payload})); }
// An empty payload still writes a data box, unlike box(code), which has none.
Bytes item(const std::string& code, std::initializer_list<Bytes> payloads) {
    Bytes c;
    for (const auto& p : payloads) append(c, data(p));
    return box(code, c);
}

// The user data is an optional holding a result, which holds an optional meta, so each layer is
// tested before it is dereferenced. A missing layer comes back as an error and fails the caller's
// ASSERT_TRUE.
Result<MetadataBox> read_items(const Bytes& ilst_children) {
    VTRY(auto movie, read_movie(moov({box("udta", {full_box("meta", 0, 0, cat({hdlr("mdir"), box("ilst", ilst_children)}))})})));
    if (!movie.userdata) return vbase::err(Error::moov_missing());
    if (!*movie.userdata) return vbase::err(movie.userdata->error());
    if (!(*movie.userdata)->meta) return vbase::err(Error::moov_missing());
    return std::move(*(*movie.userdata)->meta);
}

TEST(UserMetadata, ItemRules) {
    using Check = std::function<void(const MetadataBox&)>;
    struct Case {
        const char* name;
        Bytes items;
        Check check;
    };
    // Some codes are split into two literals because a hex escape takes in the hex digits that
    // follow: the A of ART would become part of the escape, while the n of nam ends it.
    const std::vector<Case> cases = {
        {"last data box wins", item("\xA9nam", {{'o', 'n', 'e'}, {'t', 'w', 'o'}}),
         [](const MetadataBox& m) { EXPECT_EQ(m.title, (Bytes{'t', 'w', 'o'})); }},
        {"an item without data sets the text absent", cat({item("\xA9nam", {{'a'}}), box("\xA9nam")}),
         [](const MetadataBox& m) { EXPECT_FALSE(m.title); }},
        {"both artist codes", cat({item("\xA9" "ART", {{'A'}}), item("\xA9" "art", {{'b'}})}),
         [](const MetadataBox& m) { EXPECT_EQ(m.artist, (Bytes{'b'})); }},
        {"track numbers keep one byte", item("trkn", {{0, 0, 1, 0x2C, 0, 12, 0, 0}}),
         [](const MetadataBox& m) {
             // The number field is 0x012C, 300, and its low byte 0x2C is 44.
             EXPECT_EQ(m.track_number, 44);
             EXPECT_EQ(m.total_tracks, 12);
         }},
        {"short track number", item("trkn", {{0, 0, 0, 5}}),
         [](const MetadataBox& m) {
             EXPECT_EQ(m.track_number, 5);
             // The four bytes end after the number, so there is no total to read.
             EXPECT_FALSE(m.total_tracks);
         }},
        {"trkn without data leaves both", cat({item("trkn", {{0, 0, 0, 5, 0, 9}}), box("trkn")}),
         [](const MetadataBox& m) {
             // Unlike a text item, a second trkn without a data box does not clear what the first
             // one set.
             EXPECT_EQ(m.track_number, 5);
             EXPECT_EQ(m.total_tracks, 9);
         }},
        {"gnre then a custom genre", cat({item("gnre", {{0, 17}}), item("\xA9gen", {{'x'}})}),
         [](const MetadataBox& m) { EXPECT_TRUE(std::holds_alternative<CustomGenre>(*m.genre)); }},
        {"standard genre", item("gnre", {{0, 17}}),
         [](const MetadataBox& m) { EXPECT_EQ(std::get<StandardGenre>(*m.genre).value, 17); }},
        {"one-byte gnre clears the genre", cat({item("\xA9gen", {{'x'}}), item("gnre", {{1}})}),
         [](const MetadataBox& m) { EXPECT_FALSE(m.genre); }},
        {"tempo", item("tmpo", {{0, 120}}), [](const MetadataBox& m) { EXPECT_EQ(m.beats_per_minute, 120); }},
        {"season", item("tvsn", {{0, 0, 0, 3}}), [](const MetadataBox& m) { EXPECT_EQ(m.tv_season, 3); }},
        {"advisory", item("rtng", {{4}}),
         [](const MetadataBox& m) { EXPECT_EQ(*m.advisory, (Advisory{AdvisoryKind::Explicit, 4})); }},
        {"advisory clean, longer value", item("rtng", {{2, 0xFF}}),
         [](const MetadataBox& m) { EXPECT_EQ(m.advisory->kind, AdvisoryKind::Clean); }},
        {"media type TV show", item("stik", {{10}}),
         [](const MetadataBox& m) { EXPECT_EQ(m.media_type->type, MediaType::TVShow); }},
        {"media type unknown 3", item("stik", {{3}}),
         [](const MetadataBox& m) { EXPECT_EQ(*m.media_type, (MediaKind{MediaType::Unknown, 3})); }},
        {"flag 2 is false, empty is absent", cat({item("cpil", {{2}}), item("pgap", {{}})}),
         [](const MetadataBox& m) {
             // Comparing with false asks for a value that is present, where EXPECT_FALSE on an
             // optional asks for none.
             EXPECT_EQ(m.compilation, false);
             EXPECT_FALSE(m.gapless_playback);
         }},
        {"cover art keeps every payload", item("covr", {{1}, {2, 2}}),
         [](const MetadataBox& m) { EXPECT_EQ(m.cover_art, (std::vector<Bytes>{{1}, {2, 2}})); }},
        {"cover art without data", box("covr"),
         [](const MetadataBox& m) { EXPECT_EQ(m.cover_art, std::vector<Bytes>{}); }},
        {"unknown items and name boxes are skipped", cat({box("----", zeros(20)), box("\xA9nam", {box("name"), data({'t'})})}),
         [](const MetadataBox& m) { EXPECT_EQ(m.title, (Bytes{'t'})); }},
        {"data shorter than its header", box("\xA9" "alb", {box("data", zeros(3))}),
         [](const MetadataBox& m) { EXPECT_EQ(m.album, Bytes{}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meta = read_items(c.items);
        ASSERT_TRUE(meta) << meta.error().debug_text();
        c.check(*meta);
    }
}

TEST(UserMetadata, ListsMergeAndFailuresStayInTheUserData) {
    // The first list sets album a and title 1, the second only title 2, so the album must outlive
    // the second list. Version 1 and flags 5 must not keep the meta from being read.
    const Bytes meta = full_box("meta", 1, 5, cat({box("ilst", {item("\xA9" "alb", {{'a'}}), item("\xA9nam", {{'1'}})}),
                                                   box("ilst", {item("\xA9nam", {{'2'}})})}));
    auto movie = read_movie(moov({box("udta", {meta})}));
    ASSERT_TRUE(movie);
    const auto& m = *(*movie->userdata)->meta;
    EXPECT_EQ(m.album, (Bytes{'a'}));
    EXPECT_EQ(m.title, (Bytes{'2'}));

    // A failing covr read is dropped; the check of the item still follows.
    Bytes cut_data;
    put_u32(cut_data, 4);  // below its header length
    put_code(cut_data, "data");
    // These six bytes stay unread after the bad header, which the item's check then reports as
    // CheckParserStateErr.
    append(cut_data, zeros(6));
    const auto covr = read_movie(moov({box("udta", {full_box("meta", 0, 0, box("ilst", {box("covr", cut_data)}))})}));
    ASSERT_TRUE(covr);
    ASSERT_FALSE(*covr->userdata);
    EXPECT_EQ(covr->userdata->error(), Error::invalid(Status::CheckParserStateErr));

    // A meta written without version and flags is misread, in the user data only.
    const auto plain_meta = read_movie(moov({box("udta", {box("meta", box("ilst", {item("\xA9nam", {{'x'}})}))}), mvhd(7)}));
    // The mvhd comes after the udta, so its timescale of 7 shows that reading went on.
    ASSERT_TRUE(plain_meta);
    EXPECT_EQ(plain_meta->timescale, 7u);
    ASSERT_TRUE(plain_meta->userdata.has_value());

    // Only the last udta's outcome is kept; a meta straight in moov is skipped.
    const auto two = read_movie(moov({box("udta", {meta}), box("udta"), full_box("meta", 0, 0, {})}));
    ASSERT_TRUE(two);
    // The empty second udta replaces the first, so meta is absent although the first had one.
    EXPECT_FALSE((*two->userdata)->meta);
}

}  // namespace
}  // namespace isoboxer
