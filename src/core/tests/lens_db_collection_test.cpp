// Profile collections (gzip + CBOR): the entries of a valid one, and the broken ones that
// add nothing, log nothing and leave the next collection its turn.
#include "lens_db_support.hpp"

namespace lens_db_test {
namespace {

using vbase::log::Level;

TEST(LensDbCollection, EntriesByKeyReservedKeysSkipped) {
    vbase::log::ScopedCapture capture(Level::Warn);
    ProfileDir dir;
    LensProfileDatabase db;
    db.load_all_from(dir.root(), fixture_bytes("entries.cbor.gz"));

    // "__version" and "__notes" are no profiles; "_underscore.json" is one.
    EXPECT_EQ(db.get("__version"), nullptr);
    EXPECT_EQ(db.get("__notes"), nullptr);
    const LensProfile* single = db.get("_underscore.json");
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->path_to_file, "_underscore.json");
    // Half-precision floats read as their values.
    ASSERT_EQ(single->fisheye_params.camera_matrix.size(), 3u);
    EXPECT_EQ(single->fisheye_params.camera_matrix[0][0], 2.5);
    EXPECT_EQ(single->fisheye_params.camera_matrix[1][2], 1.5);
    EXPECT_EQ(single->checksum,
              crc32_hex("|43|2.500000002.50000000|2.000000001.50000000|0.100000000.200000000.000000000.00000000"));

    // An entry of indefinite length, keyed by its identifier but located by its name.
    const LensProfile* wide = db.get("acme-cam-wide");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->path_to_file, "Acme/Cam/wide.json");
    EXPECT_EQ(wide->calib_dimension, (vantorix_core::Dimensions{8, 6}));
    EXPECT_NE(db.get("Acme/noid.json"), nullptr);

    // A value that is no profile is logged, without a position, and skipped.
    EXPECT_EQ(db.get("Acme/bad.json"), nullptr);
    const auto logged = problems(capture);
    ASSERT_EQ(logged.size(), 1u) << messages(logged);
    EXPECT_EQ(
        logged[0].message,
        R"(Error parsing lens profile: Acme/bad.json: Error("invalid type: string \"x\", expected f64", line: 0, column: 0))");
    EXPECT_EQ(db.size(), 3u);
}

// However many entries of a collection cannot be used, each kind is one line: the first
// entry's message and the count of the others.
TEST(LensDbCollection, UnusableEntriesAreReportedOncePerCollection) {
    for (const bool built_in : {false, true}) {
        ProfileDir dir;
        const std::string file = built_in ? "" : dir.copy_collection("unusable_entries.cbor.gz", "mine.cbor.gz");
        vbase::log::ScopedCapture capture(Level::Warn);
        LensProfileDatabase db;
        db.load_all_from(built_in ? dir.path("missing") : dir.root(),
                         fixture_bytes(built_in ? "unusable_entries.cbor.gz" : "other.cbor.gz"));
        ASSERT_NE(db.get("good-a"), nullptr);
        EXPECT_EQ(db.get("good-a")->path_to_file, "Good/a.json");
        EXPECT_EQ(db.size(), 1u);
        const std::string collection = built_in ? "built into the library" : file;
        const auto logged = problems(capture);
        ASSERT_EQ(logged.size(), 2u) << messages(logged);
        EXPECT_EQ(logged[0].level, Level::Error);
        EXPECT_EQ(logged[0].message,
                  R"(Error parsing lens profile: Bad/0.json: Error("invalid type: string \"x\", expected f64", line: 0, )"
                  "column: 0) (and 4 more entries of the collection " + collection + ")");
        EXPECT_EQ(logged[1].level, Level::Warn);
        EXPECT_EQ(logged[1].message, "Lens profile already present: good-a, path_to_file: Again/0.json from Good/a.json "
                                     "(and 2 more entries of the collection " + collection + ")");
    }
}

TEST(LensDbCollection, BrokenCollectionsAddNothing) {
    const char* const broken[] = {
        "truncated.cbor.gz",         // gzip cut in the middle
        "bad_crc.cbor.gz",           // trailer CRC-32 does not match
        "bad_length.cbor.gz",        // trailer length does not match
        "not_gzip.cbor.gz",          // plain CBOR
        "trailing_garbage.cbor.gz",  // bytes after the gzip member
        "two_members.cbor.gz",       // a second gzip member
        "payload_cut.cbor.gz",       // CBOR ends inside an item
        "byte_string.cbor.gz",       // a value with a byte string
        "integer_map_key.cbor.gz",   // a map key that is no text
        "deep_nesting.cbor.gz",      // arrays nested 300 deep
        "three_item_entry.cbor.gz", "integer_entry_key.cbor.gz",
        "outer_map.cbor.gz",     // a map of entries instead of an array
        "tagged_value.cbor.gz",  // a tagged item
        "second_item.cbor.gz",   // a second CBOR item after the array
    };
    for (const char* name : broken) {
        // A broken collection in the directory: the built-in one loads.
        ProfileDir dir;
        dir.copy_collection(name, "broken.cbor.gz");
        vbase::log::ScopedCapture capture(Level::Warn);
        LensProfileDatabase db;
        db.load_all_from(dir.root(), fixture_bytes("other.cbor.gz"));
        EXPECT_EQ(db.get("good-a"), nullptr) << name;
        EXPECT_EQ(db.get("acme-cam-wide"), nullptr) << name;
        EXPECT_EQ(db.get("late-y"), nullptr) << name;
        EXPECT_NE(db.get("other-x"), nullptr) << name;
        EXPECT_EQ(db.size(), 1u) << name;
        EXPECT_TRUE(problems(capture).empty()) << name << messages(problems(capture));

        // The same bytes as the built-in collection: nothing at all.
        LensProfileDatabase only_builtin;
        only_builtin.load_all_from(dir.path("missing"), fixture_bytes(name));
        EXPECT_EQ(only_builtin.size(), 0u) << name;
        EXPECT_TRUE(only_builtin.loaded());
    }
}

TEST(LensDbCollection, AnEmptyCollectionStillReplacesTheBuiltInOne) {
    for (const char* name : {"empty.cbor.gz", "version_only.cbor.gz"}) {
        ProfileDir dir;
        dir.copy_collection("truncated.cbor.gz", "a/first.cbor.gz");
        dir.copy_collection(name, "b/second.cbor.gz");
        LensProfileDatabase db;
        db.load_all_from(dir.root(), fixture_bytes("other.cbor.gz"));
        EXPECT_EQ(db.size(), 0u) << name;
    }
}

TEST(LensDbCollection, InflatedSizeIsCapped) {
    ProfileDir dir;
    dir.copy_collection("inflates_10mib.cbor.gz", "big.cbor.gz");
    {
        // The default takes a collection larger than a real one.
        LensProfileDatabase db;
        db.load_all_from(dir.root(), fixture_bytes("other.cbor.gz"));
        EXPECT_NE(db.get("big-a"), nullptr);
        EXPECT_EQ(db.get("other-x"), nullptr);
    }
    // A lower limit refuses it like a corrupt one, and the next collection loads.
    LensProfileDatabase capped(LensProfileDatabase::Options{.max_collection_bytes = 9u << 20});
    capped.load_all_from(dir.root(), fixture_bytes("other.cbor.gz"));
    EXPECT_EQ(capped.get("big-a"), nullptr);
    EXPECT_NE(capped.get("other-x"), nullptr);
}

TEST(LensDbCollection, ShippedCollectionLoadsCompletely) {
    vbase::log::ScopedCapture capture(Level::Warn);
    LensProfileDatabase db;
    db.load_all_from("", LensProfileDatabase::builtin_collection());
    EXPECT_TRUE(problems(capture).empty()) << messages(problems(capture));
    EXPECT_EQ(db.size(), 4u);
    const LensProfile* wide = db.get("vantorix-syntheticactioncamera-wide-3840x2160@30000");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->calib_dimension, (vantorix_core::Dimensions{3840, 2160}));
    EXPECT_EQ(wide->fisheye_params.distortion_coeffs.size(), 4u);
    const LensProfile* copy = db.get("vantorix-syntheticactioncamera-wide-2704x1520@30000");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->calib_dimension, (vantorix_core::Dimensions{2704, 1520}));
}

}  // namespace
}  // namespace lens_db_test
