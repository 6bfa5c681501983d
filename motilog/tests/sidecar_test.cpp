// Logs beside a video that no format matched, over temporary folders.
#include "motilog/filesystem.hpp"
#include "motilog/format_table.hpp"
#include "motilog/probe.hpp"
#include "probe_support.hpp"
#include "support/scoped_filesystem.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog;
using namespace motilog::probe_testing;
using Kind = CameraType::Kind;

// The desktop log row claims files that begin "VCSV", the black-box row "BBL"; the video
// itself matches nothing.
void script_logs() {
    // g_script is shared by the tests in this file, so the whole object is reset first: recorded
    // options, reads and the failing list from an earlier case would otherwise leak into the next
    // one's expectations.
    g_script = {};
    g_script.match_prefix[Kind::DesktopImuLog] = "VCSV";
    g_script.match_prefix[Kind::BlackBox] = "BBL";
}

// Runs detection over an in-memory video whose text matches neither prefix, so a successful result
// can only come from a log found through `path`. No video file is created at that path; only its
// name and folder matter.
IoResult<TelemetryInput> probe_video(const std::string& path, ParseOptions options = {}) {
    const auto table = recording_table();
    MemoryStream stream(bytes("a video of no known format"));
    // 26 is the length in bytes of the text above and has to change with it.
    return detect_and_parse_stream(table, stream, 26, path, {}, new_cancel_flag(), std::move(options));
}

TEST(Sidecar, TheFirstExtensionFoundDecides) {
    constexpr const char* kUnsupported = "Unsupported file format";
    const struct {
        const char* name;
        const char* video;
        // File name and contents, in the order of creation, which is not the order of the search:
        // the first row writes the bbl first and still expects the vcsv. Contents may disagree
        // with the extension to show which file was read: in the "bfl before BBL" row, reading
        // clip.BBL would give DesktopImuLog.
        std::vector<std::pair<const char*, const char*>> beside;
        std::optional<Kind> kind;  // none: the error below
        const char* error = nullptr;
    } cases[] = {
        {"vcsv beats bbl", "clip.MP4", {{"clip.bbl", "BBL"}, {"clip.vcsv", "VCSV"}}, Kind::DesktopImuLog},
        {"bbl alone", "clip.MP4", {{"clip.bbl", "BBL"}}, Kind::BlackBox},
        {"bfl before BBL", "clip.MP4", {{"clip.BBL", "VCSV"}, {"clip.bfl", "BBL"}}, Kind::BlackBox},
        // clip.csv is looked at before clip.CSV and ends the search with its own answer.
        {"unsupported csv before a valid CSV", "clip.MP4", {{"clip.csv", "no log"}, {"clip.CSV", "VCSV"}}, {}, kUnsupported},
        {"an empty log's own error", "clip.MP4", {{"clip.vcsv", ""}, {"clip.bbl", "BBL"}}, {},
         "File is empty or there was an error trying to load it."},
        {"nothing beside", "clip.MP4", {}, {}, kUnsupported},
        {"another stem", "clip.MP4", {{"clip2.vcsv", "VCSV"}}, {}, kUnsupported},
        {"a path that is no UTF-8 text", "clip\xff.mp4", {{"clip\xff.vcsv", "VCSV"}}, {}, kUnsupported},
    };
    for (const auto& c : cases) {
        // A new folder per row, so that logs of earlier rows are not found beside this row's
        // video.
        const TempDir dir;
        for (const auto& [name, contents] : c.beside) dir.file(name, contents);
        script_logs();
        const auto result = probe_video(dir / c.video);
        if (c.kind) {
            // An ASSERT leaves the whole test, rows still to come included; it is used here
            // because the lines below dereference the result.
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(result->camera_type.kind(), *c.kind) << c.name;
            EXPECT_TRUE(result->samples.has_value());
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().message, c.error) << c.name;
        }
    }
}

TEST(Sidecar, OnlyVideosSearchAndOnlyWhenAllowed) {
    const TempDir dir;
    // This one log stays in place for all rows, so only the video's extension and the options
    // decide whether it is found.
    dir.file("clip.vcsv", "VCSV");
    ParseOptions no_sidecars;
    no_sidecars.no_sidecar_files = true;
    const struct {
        const char* name;
        ParseOptions options;
        bool found;
    } cases[] = {
        {"clip.mp4", {}, true},
        {"clip.mov", {}, true},
        {"clip.mkv", {}, true},
        {"clip.avi", {}, false},
        {"clip", {}, false},
        {"clip.mp4", no_sidecars, false},
    };
    for (const auto& c : cases) {
        script_logs();
        const auto result = probe_video(dir / c.name, c.options);
        EXPECT_EQ(result.has_value(), c.found) << c.name;
        if (!c.found) {
            EXPECT_EQ(result.error().message, "Unsupported file format") << c.name;
            // The log was never probed: every detection saw the video's bytes.
            EXPECT_EQ(g_script.last_buffer, bytes("a video of no known format")) << c.name;
        }
    }
}

TEST(Sidecar, TheLogIsProbedWithDefaultOptionsAndItsOutcomeStands) {
    const TempDir dir;
    dir.file("clip.vcsv", "VCSV log");
    dir.file("clip.bbl", "BBL");
    script_logs();
    ParseOptions outer;
    // Both outer settings would show in the result if they reached the log: the filter by a
    // missing Default group, the other by its recorded flag.
    outer.exclude_filters.insert(tags_impl::TagFilter::whole_group(tags_impl::TagGroup::Default));
    outer.first_sample_only = true;
    const auto result = probe_video(dir / "clip.mp4", outer);
    ASSERT_TRUE(result.has_value());
    // Exactly one entry is required before index 0 is used below.
    ASSERT_EQ(g_script.options_seen.size(), 1u);
    EXPECT_TRUE(g_script.options_seen[0].exclude_filters.empty());
    EXPECT_FALSE(g_script.options_seen[0].first_sample_only);
    // The tag that the caller's filter would have dropped is in the log's sample.
    EXPECT_EQ(result->samples->at(0).tag_map->count(tags_impl::TagGroup::Default), 1u);

    // A matched log whose reader fails gives its type without samples; the bbl is not tried.
    script_logs();
    // Set after script_logs(), which would clear it.
    g_script.failing = {Kind::DesktopImuLog};
    const auto failed = probe_video(dir / "clip.mp4");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->camera_type.kind(), Kind::DesktopImuLog);
    EXPECT_FALSE(failed->samples.has_value());
    EXPECT_EQ(g_script.read, std::vector<Kind>{Kind::DesktopImuLog});
}

// The file-access layer replaced for one test.
std::string name_of(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }
// Without a slash, rfind gives npos and both helpers return the whole path. With one,
// "/tmp/a/clip.mp4" splits into "/tmp/a" and "clip.mp4".
std::string folder_of(std::string_view path) { return std::string(path.substr(0, path.rfind('/'))); }
// Lists every folder as empty; the test below still expects clip.bbl to be found, so the search
// must not depend on a listing here.
filesystem::FolderEntries no_entries(std::string_view) { return {}; }
IoResult<filesystem::OpenedFile> locked_vcsv(std::string_view path) {
    if (path.ends_with(".vcsv")) return vbase::err(IoError{IoErrorKind::PermissionDenied, "locked", {}});
    Bytes data = read_file(std::string(path));
    // Taken before the move below, which hands the bytes to the stream.
    const std::uint64_t size = data.size();
    return filesystem::OpenedFile{std::make_unique<MemoryStream>(std::move(data)), size};
}

// Failing to open a log lets the search go on to the next extension, unlike a log that opens but
// is empty or unsupported, which ends it.
TEST(SidecarReplacedFiles, ALogThatCannotBeOpenedIsPassedOver) {
    // The functions are given by position, and the first two share a signature, so swapping them
    // would still compile.
    const motilog::testing::ScopedFilesystemFunctions files({&name_of, &folder_of, &no_entries, &locked_vcsv});
    const TempDir dir;
    dir.file("clip.vcsv", "VCSV");
    dir.file("clip.bbl", "BBL");
    script_logs();
    const auto result = probe_video(dir / "clip.mp4");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->camera_type.kind(), Kind::BlackBox);
}

}  // namespace
