// Loading the lens database from a temporary profile directory and a built-in collection:
// what is read, under which key, which entry wins, what is logged, and what bad input
// leaves behind.
#include "lens_db_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace lens_db_test {
namespace {

using vbase::log::Level;

// The tree mixes two profiles that share an identifier, one without any, names with other
// extensions, two presets and two collections. Which sibling the walk meets first is not assumed:
// the expected winners are worked out from `walk_order` after the load.
TEST(LensDbLoad, WalkKeysPresetsAndTheFirstCollection) {
    ProfileDir dir;
    const std::string first_id = dir.file("a/one.json", profile_json("cam-1"));
    const std::string second_id = dir.file("b/two.json", profile_json("cam-1", 8, 6));
    const std::string no_id = dir.file("b/deeper/noid.json", profile_json(""));
    dir.file("upper.JSON", profile_json("upper"));
    dir.file("notes.txt", profile_json("text"));
    // This text cannot parse as JSON, so finding the entry later shows that it was built from its
    // path alone.
    const std::string preset = dir.file("presets/My preset.v1.vantorix", "{ not json");
    const std::string dot_preset = dir.file("presets/.vantorix", "");
    const std::string collection_a = dir.copy_collection("entries.cbor.gz", "c/x.cbor.gz");
    const std::string collection_b = dir.copy_collection("other.cbor.gz", "c/y.cbor.gz");

    // Info level is needed because the "Loading", "Loaded" and "Lens profiles directory" messages
    // checked at the end are less severe than warnings.
    vbase::log::ScopedCapture capture(Level::Info);
    LensProfileDatabase db;
    db.load_all_from(dir.root(), vantorix_core::LensProfileDatabase::builtin_collection());
    ASSERT_TRUE(db.loaded());
    // The tree has not changed since the load, so this second walk stands for the order the loader
    // saw.
    const auto order = walk_order(dir.root());

    // The first file met keeps the shared identifier; the warning names the other one.
    const bool one_first = walked_before(order, first_id, second_id);
    const std::string& kept = one_first ? first_id : second_id;
    const std::string& dropped = one_first ? second_id : first_id;
    ASSERT_NE(db.get("cam-1"), nullptr);
    EXPECT_EQ(db.get("cam-1")->path_to_file, kept);
    const auto warnings = capture.find("Lens profile already present: cam-1, ");
    ASSERT_EQ(warnings.size(), 1u) << messages(capture.entries());
    // The dropped file is named first and the kept one after "from"; a message with the two
    // swapped fails here even if the right profile was kept.
    EXPECT_EQ(warnings[0].message, "Lens profile already present: cam-1, path_to_file: " + dropped + " from " + kept);
    EXPECT_EQ(warnings[0].level, Level::Warn);
    EXPECT_EQ(warnings[0].target, "vantorix_core::lens_profile_database");

    // Without an identifier the full path is the key; other extensions and cases are not read.
    ASSERT_NE(db.get(no_id), nullptr);
    EXPECT_EQ(db.get(no_id)->path_to_file, no_id);
    EXPECT_EQ(db.get("upper"), nullptr);
    EXPECT_EQ(db.get("text"), nullptr);

    // Presets are keyed by path, named by their stem, and never parsed.
    const LensProfile* p = db.get(preset);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "My preset.v1");
    EXPECT_EQ(p->path_to_file, preset);
    // The checksum of a preset covers its path, not its contents, so two presets with the same
    // text still differ.
    EXPECT_EQ(p->checksum, crc32_hex(preset));
    EXPECT_TRUE(p->fisheye_params.camera_matrix.empty());
    ASSERT_NE(db.get(dot_preset), nullptr);
    // A leading dot does not start an extension, so the stem of ".vantorix" is the whole name and
    // not an empty string.
    EXPECT_EQ(db.get(dot_preset)->name, ".vantorix");

    // Only the first collection of the walk counts, and then the built-in one does not.
    const bool a_first = walked_before(order, collection_a, collection_b);
    // Each collection is compared with the walk order, so loading both of them, or neither, fails
    // one of these two checks.
    EXPECT_EQ(db.get("acme-cam-wide") != nullptr, a_first);
    EXPECT_EQ(db.get("other-x") != nullptr, !a_first);
    EXPECT_EQ(db.get("vantorix-syntheticactioncamera-wide-3840x2160@30000"), nullptr);

    const auto loading = capture.find("Loading lens profiles from ");
    ASSERT_EQ(loading.size(), 1u);
    EXPECT_EQ(loading[0].message, "Loading lens profiles from " + dir.root());
    const auto loaded = capture.find("Loaded ");
    ASSERT_EQ(loaded.size(), 1u);
    // `rfind` limited to position 0 returns 0 only if the message starts with this text; whatever
    // follows "in " is left open. The number is the size of the whole database, presets included.
    EXPECT_EQ(loaded[0].message.rfind(fmt::format("Loaded {} lens profiles in ", db.size()), 0), 0u)
        << loaded[0].message;
    EXPECT_EQ(loaded[0].level, Level::Info);
    EXPECT_EQ(capture.find("Lens profiles directory: ").size(), 1u);
}

// The file takes the identifier of a built-in profile. The directory is read before the built-in
// collection, so the user's file holds the key first and the built-in entry is the one dropped,
// with a single warning.
TEST(LensDbLoad, UserProfileWinsOverTheBuiltInOne) {
    ProfileDir dir;
    const std::string builtin_id = "vantorix-syntheticactioncamera-wide-3840x2160@30000";
    const std::string mine = dir.file("mine.json", profile_json(builtin_id, 3840, 2160));
    vbase::log::ScopedCapture capture(Level::Warn);
    LensProfileDatabase db;
    db.load_all_from(dir.root(), LensProfileDatabase::builtin_collection());
    ASSERT_NE(db.get(builtin_id), nullptr);
    EXPECT_EQ(db.get(builtin_id)->path_to_file, mine);
    const auto warnings = capture.find("Lens profile already present: ");
    ASSERT_EQ(warnings.size(), 1u) << messages(capture.entries());
    // An entry of a collection has no file of its own, so the message gives its name inside the
    // collection as the path.
    EXPECT_EQ(warnings[0].message, "Lens profile already present: " + builtin_id +
                                       ", path_to_file: Vantorix/Synthetic_wide_3840x2160_30fps.json from " + mine);
    // The rest of the built-in collection is there, keyed by entry name where it has no identifier.
    EXPECT_NE(db.get("Vantorix/Synthetic_linear_1920x1080_60fps.json"), nullptr);
    EXPECT_NE(db.get("Vantorix/Portrait/Synthetic_wide_2160x3840_30fps.json"), nullptr);
}

TEST(LensDbLoad, EmptyOrMissingDirectoryLoadsTheBuiltInCollection) {
    ProfileDir dir;
    // An existing but empty directory and one that does not exist must behave alike.
    for (const std::string& directory : {dir.root(), dir.path("missing")}) {
        vbase::log::ScopedCapture capture(Level::Info);
        LensProfileDatabase db;
        db.load_all_from(directory, LensProfileDatabase::builtin_collection());
        EXPECT_TRUE(db.loaded());
        // The "Loading" message is tied to a directory that has something to load, so neither case
        // logs it.
        EXPECT_TRUE(capture.find("Loading lens profiles from").empty()) << directory;
        // Three profiles and one compatible-size copy.
        EXPECT_EQ(db.size(), 4u);
        EXPECT_EQ(capture.find("Loaded 4 lens profiles in ").size(), 1u) << messages(capture.entries());
        // At info level the search for a presets directory runs, and its outcome depends on where
        // the test is started. Its warning is therefore accepted as the first problem.
        EXPECT_TRUE(problems(capture).empty() || problems(capture)[0].message.starts_with("Unknown lens directory"))
            << messages(problems(capture));
    }
}

// Both sources fail here, a truncated collection in the directory and one with a bad CRC in place
// of the built-in. `loaded()` still turns true: it says that a load has finished, not that it
// found anything.
TEST(LensDbLoad, NothingLoadableLeavesAnEmptyLoadedDatabase) {
    ProfileDir dir;
    dir.copy_collection("truncated.cbor.gz", "x.cbor.gz");
    vbase::log::ScopedCapture capture(Level::Warn);
    LensProfileDatabase db;
    db.load_all_from(dir.root(), fixture_bytes("bad_crc.cbor.gz"));
    EXPECT_TRUE(db.loaded());
    EXPECT_EQ(db.size(), 0u);
    EXPECT_EQ(db.find("x"), nullptr);
    // Damaged collections are passed over without a warning, unlike profile texts that do not
    // parse. Capturing at warning level also keeps the presets search, and its possible warning,
    // out of this check.
    EXPECT_TRUE(problems(capture).empty()) << messages(problems(capture));
}

TEST(LensDbLoad, BadFilesAreSkippedAndTheRestLoads) {
    ProfileDir dir;
    const std::string good = dir.file("good.json", profile_json("good"));
    // The byte 0xFF occurs nowhere in valid UTF-8, so this file cannot be read as text although
    // its JSON structure is complete.
    dir.file("not_utf8.json", "{\"name\": \"\xFF\", \"identifier\": \"bad-utf8\"}");
    // The extension alone must not make an entry a profile: this one is a folder, and the next is
    // a link whose target does not exist.
    stdfs::create_directories(dir.path("folder.json"));
    stdfs::create_symlink(dir.path("nowhere.json"), dir.path("dangling.json"));
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that tried it
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.path("pipe.json").c_str(), 0600), 0);
    // Well-formed JSON with a value of the wrong type. On its third line the string "fast" fills
    // columns 10 to 15, and the expected error points at the closing quote, column 15.
    const std::string broken = dir.file("broken.json", "{\n  \"identifier\": \"broken\",\n  \"fps\": \"fast\"\n}");
    // The profile text ends at column 41 of its third line; the added space is column 42 and the
    // "x" is column 43, the position expected below.
    const std::string trailing = dir.file("trailing.json", profile_json("trailing") + " x");
    dir.copy_collection("truncated.cbor.gz", "a.cbor.gz");
    // A link to a file reads like the file; a link to a folder is not entered.
    stdfs::create_directories(dir.path("../elsewhere"));
    std::ofstream(dir.path("../elsewhere/linked.json")) << profile_json("linked");
    stdfs::create_symlink(dir.path("../elsewhere/linked.json"), dir.path("link.json"));
    // If the walk entered this folder, it would meet the "linked" identifier a second time and log
    // a duplicate warning, which the exact count of messages below would catch.
    stdfs::create_symlink(dir.path("../elsewhere"), dir.path("folder_link"));
    // Root reads files whatever their permission bits, so the locked file is made only for other
    // users. Under root it does not exist, and the check that "locked" is absent still holds.
    const bool unprivileged = ::geteuid() != 0;
    if (unprivileged) {
        dir.file("locked.json", profile_json("locked"));
        stdfs::permissions(dir.path("locked.json"), stdfs::perms::none);
    }

    vbase::log::ScopedCapture capture(Level::Warn);
    LensProfileDatabase db;
    db.load_all_from(dir.root(), LensProfileDatabase::builtin_collection());

    ASSERT_NE(db.get("good"), nullptr);
    EXPECT_EQ(db.get("good")->path_to_file, good);
    ASSERT_NE(db.get("linked"), nullptr);
    // The profile is recorded under the path of the link, not that of its target.
    EXPECT_EQ(db.get("linked")->path_to_file, dir.path("link.json"));
    EXPECT_EQ(db.get("bad-utf8"), nullptr);
    EXPECT_EQ(db.get("broken"), nullptr);
    EXPECT_EQ(db.get("locked"), nullptr);
    // The truncated collection adds nothing and the built-in one takes its place.
    EXPECT_NE(db.get("vantorix-syntheticactioncamera-wide-3840x2160@30000"), nullptr);

    // Exactly two messages: the two texts that do not parse, with their positions.
    const auto logged = problems(capture);
    ASSERT_EQ(logged.size(), 2u) << messages(logged);
    std::vector<std::string> texts = {logged[0].message, logged[1].message};
    // The order of the two messages follows the walk, so they are sorted first. They share a
    // prefix and a directory, and "broken.json" sorts before "trailing.json".
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts[0], "Error parsing lens profile: " + broken +
                            R"(: Error("invalid type: string \"fast\", expected f64", line: 3, column: 15))");
    EXPECT_EQ(texts[1],
              "Error parsing lens profile: " + trailing + R"(: Error("trailing characters", line: 3, column: 43))");
    EXPECT_EQ(logged[0].level, Level::Error);
}

TEST(LensDbLoad, ChecksumsOfProfilesAndTheirCopies) {
    ProfileDir dir;
    // abc|43|2.500000002.50000000|2.000000001.50000000|0.100000000.200000000.000000000.00000000
    dir.file("abc.json", profile_json("abc"));
    // A matrix of one row lacks the second focal length and centre that go into the checksum text,
    // and the checksum given in the file stays.
    dir.file("one_row.json", R"({"identifier": "one-row", "checksum": "kept",
        "fisheye_params": {"camera_matrix": [[1, 0, 1]], "distortion_coeffs": []}})");
    // Of the three settings, only the first yields a stored copy: the second has no identifier and
    // the third is not an object.
    dir.file("copies.json", profile_json("base", 4, 3, R"(, "compatible_settings": [
        {"width": 8, "height": 6, "identifier": "base-8x6"}, {"width": 2, "height": 2}, "not an object"])"));
    LensProfileDatabase db;
    // The empty collection replaces the built-in one, so that the size checked at the end counts
    // only profiles of this directory.
    db.load_all_from(dir.root(), fixture_bytes("empty.cbor.gz"));

    ASSERT_NE(db.get("abc"), nullptr);
    // The literal pins the result independently of `crc32_hex`; the next check shows the text
    // behind it. There "43" is width 4 and height 3 without a separator, the numbers have eight
    // decimals, and the two distortion coefficients are filled up with zeros to four.
    EXPECT_EQ(db.get("abc")->checksum, "2423d704");
    EXPECT_EQ(db.get("abc")->checksum,
              crc32_hex("abc|43|2.500000002.50000000|2.000000001.50000000|0.100000000.200000000.000000000.00000000"));
    ASSERT_NE(db.get("one-row"), nullptr);
    EXPECT_EQ(db.get("one-row")->checksum, "kept");

    // The copy with its own identifier is stored with its own checksum; the one without
    // shares the profile's key and is dropped.
    const LensProfile* copy = db.get("base-8x6");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->calib_dimension, (vantorix_core::Dimensions{8, 6}));
    // Going from 4x3 to 8x6 doubles the matrix values: 2.5 becomes 5, and the centre 2, 1.5
    // becomes 4, 3. The distortion coefficients stay as they are.
    EXPECT_EQ(
        copy->checksum,
        crc32_hex("base-8x6|86|5.000000005.00000000|4.000000003.00000000|0.100000000.200000000.000000000.00000000"));
    EXPECT_EQ(copy->path_to_file, dir.path("copies.json"));
    EXPECT_EQ(db.get("base")->calib_dimension, (vantorix_core::Dimensions{4, 3}));
    // The four are "abc", "one-row", "base" and "base-8x6".
    EXPECT_EQ(db.size(), 4u);
}

TEST(LensDbLoad, InterpolationsResolveAgainstTheLoadedProfiles) {
    ProfileDir dir;
    // "wide" lives in another file that the walk may meet later, so the reference can be resolved
    // only once both are loaded.
    dir.file("zoom.json", profile_json("zoom", 4, 3, R"(, "interpolations": {
        "0.5": {"identifier": "wide", "focal_length": 12.0}, "1.0": {"camera_matrix": [[9]]}})"));
    dir.file("wide.json", R"({"identifier": "wide", "calib_dimension": {"w": 40, "h": 30},
        "fisheye_params": {"camera_matrix": [[7, 0, 20], [0, 7, 15], [0, 0, 1]], "distortion_coeffs": [0.3]}})");
    LensProfileDatabase db;
    db.load_all_from(dir.root(), fixture_bytes("empty.cbor.gz"));
    const LensProfile* zoom = db.get("zoom");
    ASSERT_NE(zoom, nullptr);
    ASSERT_EQ(zoom->parsed_interpolations.size(), 2u);
    // Positions are stored as integers in millionths: "0.5" is found under 500000 and "1.0" under
    // 1000000. This one takes its 40x30 size from "wide" and its focal length from the entry
    // itself.
    const LensProfile& half = zoom->parsed_interpolations.at(500000);
    EXPECT_EQ(half.calib_dimension, (vantorix_core::Dimensions{40, 30}));
    EXPECT_EQ(half.focal_length, 12.0);
    EXPECT_EQ(zoom->parsed_interpolations.at(1000000).fisheye_params.camera_matrix[0][0], 9.0);
}

// Every profile reads the others as they were loaded, whichever the pass reaches first: "a"
// (before "m" in the map) widens its digital lens, and "z" resolves interpolations of its own;
// "m" reads both as loaded, and both end resolved.
TEST(LensDbLoad, InterpolationsReadTheOthersAsLoadedWhicheverResolvesFirst) {
    ProfileDir dir;
    dir.file("m.json", profile_json("m", 4, 3, R"(, "interpolations": {
        "0.5": {"identifier": "a"}, "1.0": {"identifier": "z"}})"));
    dir.file("a.json", profile_json("a", 400, 300, R"(, "digital_lens": "gopro_superview")"));
    dir.file("z.json", profile_json("z", 8, 6, R"(, "interpolations": {"2.0": {"camera_matrix": [[9]]}})"));
    LensProfileDatabase db;
    db.load_all_from(dir.root(), fixture_bytes("empty.cbor.gz"));
    const LensProfile* m = db.get("m");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->parsed_interpolations.size(), 2u);
    // The copy inside "m" has the loaded width of 400, while "a" itself ends at 533 with its
    // height unchanged. Reading "a" after its own pass would give 533 here.
    EXPECT_EQ(m->parsed_interpolations.at(500000).calib_dimension, (vantorix_core::Dimensions{400, 300}));
    EXPECT_TRUE(m->parsed_interpolations.at(1000000).parsed_interpolations.empty());
    EXPECT_EQ(db.get("a")->calib_dimension, (vantorix_core::Dimensions{533, 300}));
    EXPECT_EQ(db.get("z")->parsed_interpolations.size(), 1u);
}

// One file's copies for its compatible settings each carry its interpolations, and each of
// them resolves them again: without one bound for the whole file, a 70 KB file with 300
// settings and 2000 interpolations held 136 MB of profiles. Another file keeps its own bound.
TEST(LensDbLoad, DerivedProfilesOfOneFileShareOneBound) {
    // Without a bound, the profile and its 300 copies would each resolve 2000 interpolations,
    // 602,000 derived profiles from one small file.
    constexpr int kSettings = 300;
    constexpr int kMembers = 2000;
    std::string settings, members;
    for (int i = 0; i < kSettings; ++i) settings += fmt::format(R"({}{{"identifier": "many-{}"}})", i ? ", " : "", i);
    for (int i = 0; i < kMembers; ++i) members += fmt::format(R"({}"{}": {{"focal_length": {}}})", i ? ", " : "", i + 1, i);
    ProfileDir dir;
    dir.file("many.json", profile_json("many", 4, 3,
                                       fmt::format(R"(, "compatible_settings": [{}], "interpolations": {{{}}})",
                                                   settings, members)));
    dir.file("zoom.json", profile_json("zoom", 4, 3, R"(, "interpolations": {"1": {}, "2": {}})"));

    vbase::log::ScopedCapture capture(Level::Warn);
    LensProfileDatabase db;
    db.load_all_from(dir.root(), fixture_bytes("empty.cbor.gz"));
    std::size_t derived = 0;
    // Index -1 stands for the profile itself, the others for its copies "many-0" to "many-299".
    for (int i = -1; i < kSettings; ++i) {
        const LensProfile* p = db.get(i < 0 ? std::string("many") : fmt::format("many-{}", i));
        // Copies beyond the bound may be absent, which is allowed; only the profile itself is
        // required, below.
        if (!p) continue;
        derived += 1 + p->parsed_interpolations.size();
    }
    ASSERT_NE(db.get("many"), nullptr);
    // The limit is 64 MiB, counting the objects alone and not the memory their strings and vectors
    // hold.
    EXPECT_LE(derived * sizeof(LensProfile), std::size_t{64} << 20);
    EXPECT_FALSE(capture.find("too large to copy").empty());
    ASSERT_NE(db.get("zoom"), nullptr);
    // Both interpolations resolve although the other file reached its bound, so the bound is not
    // shared between files.
    EXPECT_EQ(db.get("zoom")->parsed_interpolations.size(), 2u);
}

TEST(LensDbLoad, LoadingAgainAddsNothingAndWarnsNoMore) {
    ProfileDir dir;
    dir.file("a.json", profile_json("same"));
    dir.file("b.json", profile_json("same"));
    dir.file("p.vantorix", "");
    LensProfileDatabase db;
    {
        vbase::log::ScopedCapture capture(Level::Warn);
        db.load_all_from(dir.root(), LensProfileDatabase::builtin_collection());
        EXPECT_EQ(capture.find("Lens profile already present").size(), 1u);
    }
    const std::size_t size = db.size();
    const std::string kept = db.get("same")->path_to_file;
    vbase::log::ScopedCapture capture(Level::Info);
    db.load_all_from(dir.root(), LensProfileDatabase::builtin_collection());
    EXPECT_EQ(db.size(), size);
    EXPECT_EQ(db.get("same")->path_to_file, kept);
    EXPECT_TRUE(capture.find("Lens profile already present").empty());
    // The second load adds nothing but still reports the full size, so the number is what the
    // database holds and not what was added.
    EXPECT_EQ(capture.find(fmt::format("Loaded {} lens profiles in ", size)).size(), 1u);
}

}  // namespace
}  // namespace lens_db_test
