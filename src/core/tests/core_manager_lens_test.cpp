// Loading a lens profile into a core manager: the four ways a text names a profile, what a
// failed or incomplete load leaves, and the fitting to the video (orientation, compatible
// variant, interpolations) on profiles in temporary folders.
#include "lens_db_support.hpp"
#include "lens_profile_test_support.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/filesystem/url.hpp"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>
#include <variant>

namespace {

using lens_db_test::ProfileDir;
using vantorix_core::CameraIdentifier;
using vantorix_core::CoreError;
using vantorix_core::CoreManager;
using vantorix_core::Dimensions;
using vantorix_core::LensProfile;
using vbase::log::Level;

// A complete profile calibrated at w × h. fx and fy differ, so that a turn shows.
std::string profile_text(const std::string& identifier, unsigned w, unsigned h, double fps = 30.0,
                         const std::string& extra = "") {
    // Doubled braces are literal braces to fmt. The principal point is the centre of the frame, so
    // 1920 × 1080 gives 960 and 540. The extra text lands just before the closing brace and
    // therefore has to begin with a comma.
    return fmt::format(R"({{"name": "{0}", "identifier": "{0}", "calibrator_version": "2.1", "fps": {3},
        "official": false, "calib_dimension": {{"w": {1}, "h": {2}}}, "orig_dimension": {{"w": {1}, "h": {2}}},
        "fisheye_params": {{"camera_matrix": [[1500, 0, {4}], [0, 1510, {5}], [0, 0, 1]],
        "distortion_coeffs": [0.1, 0.02, 0.0, 0.0]}}{6}}})",
                       identifier, w, h, fps, w / 2.0, h / 2.0, extra);
}

// The variant path of an error: "FilesystemError/NotAFile", "JSONError", ...
std::string kind_of(const CoreError& error) {
    // Without a parenthesis find returns npos and substr keeps the whole text, so a variant
    // without fields such as InvalidData comes out unchanged.
    const auto head = [](const std::string& debug) { return debug.substr(0, debug.find('(')); };
    std::string kind = head(error.debug_text());
    if (const auto* file = std::get_if<CoreError::FilesystemError>(&error.value)) {
        // Only filesystem errors get a second level, because their inner kind tells a refused path
        // from a failed read or a bad encoding.
        kind += "/" + head(file->error.debug_text());
    }
    return kind;
}

// Outcomes are compared as strings, so a failing check prints the kind of error that came back.
std::string outcome_of(const vbase::Result<void, CoreError>& result) {
    return result ? std::string("ok") : kind_of(result.error());
}

// The URLs the manager read, in order.
std::vector<std::string> reads(const vbase::log::ScopedCapture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.find("read_to_string | url: ")) {
        // The target is checked as well, so a message with the same words from another source does
        // not count as a read.
        if (e.target == "vantorix_core::filesystem") out.push_back(e.message.substr(std::strlen("read_to_string | url: ")));
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty pair of
// folders and its own manager. Tests set the video and camera first and then load a profile,
// because the fitting happens during the load.
class LensLoad : public ::testing::Test {
protected:
    // The write guard lives until the function returns, so it is gone before a test calls into the
    // manager.
    void set_video(std::uint64_t w, std::uint64_t h, double fps = 30.0) {
        auto p = manager.params->write();
        p->video_width = w;
        p->video_height = h;
        p->fps = fps;
    }
    void set_camera(const std::string& identifier) {
        CameraIdentifier camera;
        camera.identifier = identifier;
        *manager.camera_id->write() = camera;
    }
    // Walks the folder as it is at this moment, so profiles have to be written before the call.
    void load_database() { manager.lens_db->write()->load_all_from(database_dir.root(), {}); }
    // Returns a copy taken under the read lock; the checks then work on a snapshot and hold no
    // lock during the next load.
    LensProfile profile() const { return *manager.lens->read(); }

    ProfileDir database_dir;  // walked into the manager's database
    ProfileDir files;         // outside the database
    CoreManager manager;
};

// --- How the text names the profile ----------------------------------------------------

TEST_F(LensLoad, KeyJsonTextPathAndUrl) {
    // The video has the size of the profiles, so fitting changes nothing and whole profiles can be
    // compared with the parsed text.
    set_video(3840, 2160);
    database_dir.file("db.json", profile_text("db-key", 3840, 2160));
    const std::string file_text = profile_text("from-file", 3840, 2160);
    const std::string path = files.file("my lens.json", file_text);
    // The same file as a URL, with the space escaped by hand. The path case expects this very URL
    // in the log, which shows that a path is converted before it is read.
    const std::string url = "file://" + path.substr(0, path.size() - std::strlen("my lens.json")) + "my%20lens.json";
    load_database();
    LensProfile stored;
    {
        // The pointer refers into the database, so the profile is copied while the guard is held,
        // and the scope ends the guard before the loads begin.
        const auto db = manager.lens_db->read();
        ASSERT_NE(db->get("db-key"), nullptr);
        stored = *db->get("db-key");
    }

    // What a load from outside the database should leave: the parsed text marked official,
    // although the text itself says false.
    const auto parsed = [](const std::string& text) {
        LensProfile p = LensProfile::load_from_json(text).value();
        p.official = true;
        return p;
    };
    struct Case {
        const char* name;
        std::string text;
        LensProfile expected;
        std::vector<std::string> read;
    };
    const std::string json_text = profile_text("from-text", 3840, 2160);
    const std::vector<Case> cases = {
        // The database's copy as it is: not read, not marked official.
        {"database key", "db-key", stored, {}},
        {"JSON text", json_text, parsed(json_text), {}},
        {"path", path, parsed(file_text), {url}},
        {"file URL", url, parsed(file_text), {url}},
    };
    // The lens is reset for each case, so a load that changed nothing could not pass on the result
    // of the case before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *manager.lens->write() = LensProfile{};
        // A new capture per case keeps the reads of earlier cases out of the list.
        vbase::log::ScopedCapture capture;
        const auto result = manager.load_lens_profile(c.text);
        EXPECT_EQ(outcome_of(result), "ok");
        EXPECT_EQ(profile(), c.expected);
        EXPECT_EQ(reads(capture), c.read);
    }
    // Confirms that the stored copy differs from the others in this flag; otherwise the database
    // case could not show that the flag is left alone.
    EXPECT_FALSE(stored.official);
}

// Every text here fails to load. What matters is the route it takes, which the log shows: whether
// it went through path_to_url and which URL was read, if any.
TEST_F(LensLoad, WhichTextsArePaths) {
    if (vantorix_core::filesystem::kNativePathStyle != vantorix_core::filesystem::PathStyle::Posix) {
        GTEST_SKIP() << "the expectations follow POSIX paths";
    }
    struct Case {
        std::string text;
        bool converted;             // handed to path_to_url
        std::vector<std::string> read;  // what was read
        std::string outcome;
    };
    // The expected reads tell the routes apart. A drive path is converted but never read, a
    // relative path is read just as it was given, and a lone brace goes to the JSON parser without
    // touching a file.
    const std::vector<Case> cases = {
        // A Windows drive path names no file here: refused without reading anything else.
        {R"(C:\profiles\a.json)", true, {}, "FilesystemError/NotAFile"},
        {R"(\\server\share\a.json)", true, {}, "FilesystemError/NotAFile"},
        {"file:///C:/a.json", false, {"file:///C:/a.json"}, "FilesystemError/IOError"},
        // Three bytes are too short for a drive path.
        {"C:a", false, {"C:a"}, "FilesystemError/IOError"},
        {"/no-such-dir-vantorix/a b.json", true, {"file:///no-such-dir-vantorix/a%20b.json"},
         "FilesystemError/IOError"},
        {"no-such-dir-vantorix/a.json", false, {"no-such-dir-vantorix/a.json"}, "FilesystemError/IOError"},
        {"{", false, {}, "JSONError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vbase::log::ScopedCapture capture;
        const auto result = manager.load_lens_profile(c.text);
        EXPECT_EQ(outcome_of(result), c.outcome);
        // The message holds the text as it was passed in, so this finds the conversion of this
        // case's own text.
        EXPECT_EQ(!capture.find("path_to_url | path: " + c.text).empty(), c.converted);
        EXPECT_EQ(reads(capture), c.read);
    }
}

// --- Failures ----------------------------------------------------------------------------

TEST_F(LensLoad, FailureKeepsTheProfileAndStillFitsIt) {
    // The held profile is landscape with an unresolved interpolation; the video is portrait.
    set_video(1080, 1920);
    // Parsing alone leaves the interpolation for 24 unresolved, so a resolved entry after the
    // failed load must come from the fitting.
    const std::string old_text =
        profile_text("old", 1920, 1080, 30.0, R"(, "interpolations": {"24": {"focal_length": 24.0}})");
    // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text cannot
    // be decoded.
    const std::string not_utf8 = files.file("latin1.json", "{\"name\": \"Obj\xe9\"}");
    // Well-formed JSON with a number where the profile wants a string: it is read and decoded, and
    // fails only as a profile.
    const std::string bad_json = files.file("bad.json", R"({"name": 5})");
    // Longer than any profile: refused before it is read, not read and found to be no JSON.
    const std::string huge = files.file("huge.json", "");
    // Grows the empty file to one byte over the limit without writing its contents here, which
    // tests the bound itself.
    std::filesystem::resize_file(huge, vantorix_core::filesystem::kMaxProfileTextBytes + 1);

    struct Case {
        const char* name;
        std::string text;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"missing file", files.path("missing.json"), "FilesystemError/IOError"},
        {"not UTF-8", not_utf8, "FilesystemError/Utf8Error"},
        {"file not a profile", bad_json, "JSONError"},
        {"file longer than a profile", huge, "FilesystemError/IOError"},
        {"text not a profile", R"({"calib_dimension": 3})", "JSONError"},
    };
    // The old profile is put back each time, because the previous case has already turned it to
    // portrait.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *manager.lens->write() = LensProfile::load_from_json(old_text).value();
        const auto result = manager.load_lens_profile(c.text);
        EXPECT_EQ(outcome_of(result), c.outcome);
        const LensProfile p = profile();
        EXPECT_EQ(p.identifier, "old");
        EXPECT_FALSE(p.official);
        // Turned to portrait, then resolved from the turned profile.
        EXPECT_EQ(p.calib_dimension, (Dimensions{1080, 1920}));
        // The first row now has the former fy and cy: [1500, 0, 960] and [0, 1510, 540] become
        // [1510, 0, 540] and [0, 1500, 960].
        EXPECT_EQ(p.fisheye_params.camera_matrix[0], (std::array<double, 3>{1510, 0, 540}));
        ASSERT_EQ(p.parsed_interpolations.size(), 1u);
        // Interpolation keys are the number in the text times a million, so "24" is found at
        // 24'000'000.
        const LensProfile& at24 = p.parsed_interpolations.at(24'000'000);
        // The entry is portrait although nothing in it gives a size: it was derived from the
        // profile after the turn.
        EXPECT_EQ(at24.calib_dimension, (Dimensions{1080, 1920}));
        EXPECT_EQ(at24.focal_length, 24.0);
    }
    // The caller reports the failure; the manager writes nothing at warning level or above.
    vbase::log::ScopedCapture capture;
    (void)manager.load_lens_profile(bad_json);
    EXPECT_TRUE(lens_db_test::problems(capture).empty()) << lens_db_test::messages(capture.entries());
}

// Unlike a text that cannot be parsed, a profile that parses but lacks a required part does
// replace the held one. The caller still gets InvalidData.
TEST_F(LensLoad, IncompleteProfileIsKeptAndReportedInvalid) {
    set_video(1920, 1080);
    struct Case {
        const char* name;
        std::string from, to;  // the change that makes the profile incomplete
    };
    // Each pattern must match the output of profile_text character for character. The height
    // pattern runs on into the next key so that it hits calib_dimension and leaves orig_dimension
    // alone.
    const std::vector<Case> cases = {
        {"no calibrator version", R"("calibrator_version": "2.1")", R"("calibrator_version": "")"},
        {"no camera matrix", R"([[1500, 0, 960], [0, 1510, 540], [0, 0, 1]])", "[]"},
        {"no width", R"("calib_dimension": {"w": 1920)", R"("calib_dimension": {"w": 0)"},
        {"no height", R"("h": 1080}, "orig)", R"("h": 0}, "orig)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = profile_text("partial", 1920, 1080);
        const auto at = text.find(c.from);
        // If the template changes and the pattern is no longer found, the test stops here; replace
        // would throw on npos.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        // Through a file as well as directly.
        for (const std::string& source : {text, files.file("partial.json", text)}) {
            *manager.lens->write() = LensProfile{};
            const auto result = manager.load_lens_profile(source);
            EXPECT_EQ(outcome_of(result), "InvalidData");
            const LensProfile p = profile();
            EXPECT_EQ(p.identifier, "partial");
            // The mark is set even though the load reports an error.
            EXPECT_TRUE(p.official);
        }
    }
}

// --- Fitting to the video ----------------------------------------------------------------

struct SwapCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    unsigned profile_w, profile_h;
    std::uint64_t video_w, video_h;
    bool swapped;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the bytes of the struct.
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// LensLoad already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LensLoadSwap : public LensLoad, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(LensLoadSwap, TurnsToTheVideoOrientation) {
    const SwapCase& c = GetParam();
    set_video(c.video_w, c.video_h);
    vbase::log::ScopedCapture capture(Level::Info);
    EXPECT_EQ(outcome_of(manager.load_lens_profile(profile_text("p", c.profile_w, c.profile_h))), "ok");
    const LensProfile p = profile();
    // The centre before any turn. After a turn the two trade places: 1920 × 1080 starts with cx
    // 960 and cy 540 and ends with 540 in the first row and 960 in the second.
    const double cx = c.profile_w / 2.0, cy = c.profile_h / 2.0;
    const auto message = fmt::format("Lens profile swapped from {}x{} to {}x{} to match the video aspect", c.profile_w,
                                     c.profile_h, c.profile_h, c.profile_w);
    const auto logged = capture.find(message);
    if (c.swapped) {
        EXPECT_EQ(p.calib_dimension, (Dimensions{c.profile_h, c.profile_w}));
        EXPECT_EQ(p.fisheye_params.camera_matrix[0], (std::array<double, 3>{1510, 0, cy}));
        EXPECT_EQ(p.fisheye_params.camera_matrix[1], (std::array<double, 3>{0, 1500, cx}));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, Level::Info);
        EXPECT_EQ(logged[0].target, "vantorix_core");
    } else {
        EXPECT_EQ(p.calib_dimension, (Dimensions{c.profile_w, c.profile_h}));
        EXPECT_EQ(p.fisheye_params.camera_matrix[0], (std::array<double, 3>{1500, 0, cx}));
        // Searches for the start of the message only, so a swap logged with any other sizes would
        // fail as well.
        EXPECT_TRUE(capture.find("Lens profile swapped").empty());
    }
}

// A profile turns when its height over width has the same key as the video's width over height,
// the key being the ratio times 100, rounded. In other_scale both are 0.5625, so the differing
// size does not matter. A video of 0 × 0 leaves the profile as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, LensLoadSwap,
    ::testing::Values(SwapCase{"landscape_profile_portrait_video", 1920, 1080, 1080, 1920, true},
                      SwapCase{"same_orientation", 1920, 1080, 1920, 1080, false},
                      SwapCase{"other_scale", 3840, 2160, 1080, 1920, true},
                      // Square for square turns too: the size stays, the matrix trades.
                      SwapCase{"square", 1000, 1000, 500, 500, true},
                      // 1896 / 1000 and 1900 / 1000 both round to 190 (truncated: 189 and 190).
                      SwapCase{"keys_round", 1000, 1896, 1900, 1000, true},
                      SwapCase{"no_video_size", 1920, 1080, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A 3840 × 2160 profile at 30 fps with six other recording modes.
const std::string kVariantsProfile = profile_text("base", 3840, 2160, 30.0, R"(, "compatible_settings": [
    {"width": 1920, "height": 1080, "fps": 60, "identifier": "s1-1080p60"},
    {"width": 1920, "height": 1080, "fps": 25, "identifier": "s2-1080p25"},
    {"width": 2704, "height": 2028, "identifier": "s3-2.7k"},
    {"width": 1280, "height": 720, "fps": 50, "identifier": "s4-720p50"},
    {"width": 1440, "height": 1080, "fps": 24, "identifier": "s5-1440p24"},
    {"width": 1920, "height": 1080, "identifier": "gopro-hero11black-wide"}])");

// One video and camera, with the identifier and calibration size of the profile the manager should
// end up holding.
struct VariantCase {
    const char* name;
    std::uint64_t video_w, video_h;
    double fps;
    const char* camera;  // empty: no camera identified
    const char* chosen;
    Dimensions size;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class LensLoadVariant : public LensLoad, public ::testing::WithParamInterface<VariantCase> {};

// The cases fix the order of the search: the camera's identifier, then size with rate, aspect with
// rate, size alone, aspect alone, and last the profile itself. Within a step the first listed
// setting wins. A setting without a rate counts with the 30 fps of the base profile.
TEST_P(LensLoadVariant, ChoosesTheBestCompatibleSetting) {
    const VariantCase& c = GetParam();
    set_video(c.video_w, c.video_h, c.fps);
    // With an empty name the manager's camera is left as it was constructed, and the choice rests
    // on the video alone.
    if (*c.camera) set_camera(c.camera);
    EXPECT_EQ(outcome_of(manager.load_lens_profile(kVariantsProfile)), "ok");
    const LensProfile p = profile();
    EXPECT_EQ(p.identifier, c.chosen);
    EXPECT_EQ(p.calib_dimension, c.size);
    // Only a profile made from a compatible setting is marked as a copy; the loaded profile itself
    // is not.
    EXPECT_EQ(p.is_copy, std::string(c.chosen) != "base");
    EXPECT_TRUE(p.official);
}

// The rows are built so that a later step would give another answer. 4000 × 3000 at 24 fps shares
// its aspect with s3, which is listed first, but only s5 has the rate too. The normalised camera
// case would give s3 by aspect, so the hero11 result can only come from the camera name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LensLoadVariant,
    ::testing::Values(
        // Size and rate, before anything that matches in part.
        VariantCase{"size_and_fps", 1920, 1080, 25.0, "", "s2-1080p25", {1920, 1080}},
        VariantCase{"size_and_fps_first_listed", 1920, 1080, 60.0, "", "s1-1080p60", {1920, 1080}},
        // The rate key rounds: 29.996 is 30.00, 29.99 is not.
        VariantCase{"fps_key_rounds", 1920, 1080, 29.996, "", "gopro-hero11black-wide", {1920, 1080}},
        VariantCase{"size_only", 1920, 1080, 29.99, "", "s1-1080p60", {1920, 1080}},
        // Aspect and rate go before the size alone: the profile itself stays.
        VariantCase{"aspect_and_fps_before_size", 1280, 720, 30.0, "", "base", {3840, 2160}},
        VariantCase{"aspect_and_fps", 4000, 3000, 24.0, "", "s5-1440p24", {1440, 1080}},
        VariantCase{"size_without_fps", 1280, 720, 24.0, "", "s4-720p50", {1280, 720}},
        VariantCase{"aspect_only", 1024, 768, 50.0, "", "s3-2.7k", {2704, 2028}},
        VariantCase{"nothing_fits", 1000, 1000, 30.0, "", "base", {3840, 2160}},
        // The camera decides first, its own profile included.
        VariantCase{"camera", 1920, 1080, 25.0, "s4-720p50", "s4-720p50", {1280, 720}},
        VariantCase{"camera_is_the_profile", 1920, 1080, 25.0, "base", "base", {3840, 2160}},
        VariantCase{"unknown_camera", 1920, 1080, 25.0, "other-camera", "s2-1080p25", {1920, 1080}},
        VariantCase{"camera_model_normalised", 640, 480, 10.0, "gopro-hero12black-wide", "gopro-hero11black-wide",
                    {1920, 1080}},
        // Turned first, so the portrait settings are compared.
        VariantCase{"portrait", 1080, 1920, 60.0, "", "s1-1080p60", {1080, 1920}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LensLoad, InterpolationsResolveAgainstTheDatabase) {
    // Same size as the profiles, so no turn changes the matrices checked below.
    set_video(1920, 1080);
    database_dir.file("wide.json", profile_text("db-wide", 1920, 1080));
    // Stored as it is, with its interpolations not resolved.
    LensProfile raw = LensProfile::load_from_json(
                          profile_text("db-raw", 1920, 1080, 30.0, R"(, "interpolations": {"50": {"focal_length": 50}})"))
                          .value();
    load_database();
    manager.lens_db->write()->insert("db-raw", raw);

    // The three entries take different ways. "24" names a database profile and starts from it,
    // "35" names none and starts from the loaded profile, and "wide" is not a number and is
    // dropped.
    EXPECT_EQ(outcome_of(manager.load_lens_profile(profile_text("zoom", 1920, 1080, 30.0, R"(, "interpolations": {
        "24": {"identifier": "db-wide", "focal_length": 24},
        "35": {"camera_matrix": [[1000, null, 900]]},
        "wide": {"focal_length": 10}})"))),
              "ok");
    const LensProfile p = profile();
    // Two of the three entries remain, since "wide" has no numeric key.
    ASSERT_EQ(p.parsed_interpolations.size(), 2u);
    const LensProfile& at24 = p.parsed_interpolations.at(24'000'000);
    EXPECT_EQ(at24.identifier, "db-wide");
    EXPECT_EQ(at24.focal_length, 24.0);
    const LensProfile& at35 = p.parsed_interpolations.at(35'000'000);
    EXPECT_EQ(at35.identifier, "zoom");
    // A null keeps the value of the base profile: [1500, 0, 960] with [1000, null, 900] gives
    // [1000, 0, 900]. The second row is not given, so it stays whole.
    EXPECT_EQ(at35.fisheye_params.camera_matrix[0], (std::array<double, 3>{1000, 0, 900}));
    EXPECT_EQ(at35.fisheye_params.camera_matrix[1], (std::array<double, 3>{0, 1510, 540}));

    // A database profile comes as the database holds it.
    EXPECT_EQ(outcome_of(manager.load_lens_profile("db-raw")), "ok");
    // The whole profile is compared, so its interpolation must still be unresolved: loading by key
    // does not resolve it.
    EXPECT_EQ(profile(), raw);
}

// A second thread keeps looking at the held profile while this one loads. A landscape size could
// be seen only if a profile were stored first and turned afterwards, so the fitting has to be
// finished before the profile is published.
TEST_F(LensLoad, NoReaderSeesAProfileBeforeItIsFitted) {
    // Every profile loaded here is landscape and turns to the portrait video.
    set_video(1080, 1920);
    *manager.lens->write() = LensProfile::load_from_json(profile_text("start", 1080, 1920)).value();
    // The start profile above is already portrait, so a look before the first load is not counted.
    const std::string text = profile_text("landscape", 1920, 1080);
    // Both variables are shared between the two threads and therefore atomic.
    std::atomic<bool> done{false};
    std::atomic<int> unfitted{0};
    std::thread reader([&] {
        while (!done.load()) {
            // The read guard is a temporary that ends with the condition, so the reader takes the
            // lock anew each round and lets the loads in between.
            if (manager.lens->read()->calib_dimension == Dimensions{1920, 1080}) ++unfitted;
        }
    });
    // EXPECT rather than ASSERT matters here: an early return would destroy a thread that has not
    // been joined, and that ends the process.
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(outcome_of(manager.load_lens_profile(text)), "ok");
    // The flag has to be set before the join, or the reader would loop on and the join would never
    // return.
    done = true;
    reader.join();
    EXPECT_EQ(unfitted.load(), 0);
    EXPECT_EQ(profile().calib_dimension, (Dimensions{1080, 1920}));
}

}  // namespace
