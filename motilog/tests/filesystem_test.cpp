// File access of the telemetry package. The replacement cell is set once per process and
// never cleared, so each scenario that fills it is its own test (CTest runs every test in
// a process of its own); the tests of the defaults never fill it.
#include "motilog/filesystem.hpp"
#include "support/scoped_filesystem.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = motilog::filesystem;
namespace stdfs = std::filesystem;

// A scratch folder that is removed with its contents at the end of the test. The random name keeps
// tests that run at the same time in separate processes out of each other's files.
class TempDir {
public:
    TempDir() : path_(stdfs::temp_directory_path() / ("motilog-fs-" + std::to_string(vbase::random_u64()))) {
        stdfs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failure instead of throwing, which a destructor must
        // not do.
        std::error_code ignored;
        stdfs::remove_all(path_, ignored);
    }
    // Creates or overwrites a file and returns its full path. Parent folders are made first, so a
    // name such as "sub/inner.txt" works.
    std::string file(const std::string& name, std::string_view contents = "") const {
        const auto p = path_ / name;
        stdfs::create_directories(p.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and the path returned can be read at once.
        std::ofstream(p, std::ios::binary) << contents;
        return p.string();
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const stdfs::path& path() const { return path_; }

private:
    stdfs::path path_;
};

TEST(FilesystemDefaults, NamesFoldersAndExtensions) {
    // A forward slash wins over a backslash when both occur, so the first case splits at the slash
    // and keeps `take1\a.mp4` whole. A bare name has the folder "." but a file in the root has an
    // empty one. Extensions are lowercased for ASCII letters only, so "ÜB" becomes "Üb", and a dot
    // in a folder name does not count.
    const struct {
        const char* path;
        const char* filename;
        const char* folder;
        const char* extension;
    } cases[] = {
        {R"(C:\clips/take1\a.mp4)", R"(take1\a.mp4)", R"(C:\clips)", "mp4"},
        {R"(C:\clips\a.mp4)", "a.mp4", R"(C:\clips)", "mp4"},
        {R"(C:\clips\)", "", R"(C:\clips\)", ""},
        {"a.mp4", "a.mp4", ".", "mp4"},
        {"", "", "", ""},
        {"/a.mp4", "a.mp4", "", "mp4"},
        {"/v/X.TXT", "X.TXT", "/v", "txt"},
        {"/v/a.b.VCSV", "a.b.VCSV", "/v", "vcsv"},
        {"/v/.vcsv", ".vcsv", "/v", "vcsv"},
        {"/v.d/noext", "noext", "/v.d", ""},
        {"/v/trailing.", "trailing.", "/v", ""},
        {"/v/Ä.ÜB", "Ä.ÜB", "/v", "Üb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs::get_filename(c.path), c.filename) << c.path;
        EXPECT_EQ(fs::get_folder(c.path), c.folder) << c.path;
        EXPECT_EQ(fs::get_extension(c.path), c.extension) << c.path;
    }
}

TEST(FilesystemDefaults, OpenReadAndList) {
    const TempDir dir;
    const std::string clip = dir.file("clip.mp4", "0123456789");
    auto opened = fs::open_file(clip);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_text();
    EXPECT_EQ(opened->size, 10u);
    std::vector<std::uint8_t> tail(4);
    // Four bytes before the end of a 10-byte file is offset 6, and the exact read of four bytes
    // then ends at 10.
    ASSERT_EQ(*opened->stream->seek(motilog::SeekFrom::end(-4)), 6u);
    ASSERT_TRUE(opened->stream->read_exact(tail).has_value());
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "6789");
    EXPECT_EQ(*opened->stream->position(), 10u);
    // At the end of the file an exact read fails, whereas a plain read may return fewer bytes.
    // After the rewind the plain read finds four again.
    EXPECT_EQ(opened->stream->read_exact(tail).error().kind, motilog::IoErrorKind::UnexpectedEof);
    ASSERT_TRUE(opened->stream->rewind().has_value());
    EXPECT_EQ(*opened->stream->read(tail), 4u);

    EXPECT_EQ(*fs::read(clip), (std::vector<std::uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    const auto missing = fs::open_file(dir / "missing.mp4");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, motilog::IoErrorKind::NotFound);
    EXPECT_TRUE(missing.error().os_code.has_value());
    EXPECT_EQ(fs::read(dir / "missing.mp4").error().kind, motilog::IoErrorKind::NotFound);

    dir.file("sub/inner.txt");
    // The listing must leave out the link, even though its target is a regular file. It does
    // contain the folder "sub", but not the file inside it.
    stdfs::create_symlink(clip, dir.path() / "link.mp4");
    auto entries = fs::list_folder(dir.path().string());
    // The order in which a directory is listed is not specified, so the entries are sorted before
    // they are compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (fs::FolderEntries{{"clip.mp4", clip}, {"sub", dir / "sub"}}));
    // A folder that does not exist gives an empty list and no error, so a caller cannot tell it
    // from an empty folder.
    EXPECT_TRUE(fs::list_folder(dir / "nowhere").empty());
}

TEST(FilesystemDefaults, SiblingFiles) {
    const TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    const std::string sidecar = dir.file("clip.vcsv");
    dir.file("bare");
    EXPECT_EQ(fs::find_sibling_file(clip, "vcsv"), sidecar);
    EXPECT_EQ(fs::find_sibling_file(clip, "VCSV"), std::nullopt);  // the extension is used as given
    EXPECT_EQ(fs::find_sibling_file(clip, "txt"), std::nullopt);
    // An empty extension asks for the name without its dot. No file "clip" exists here, while
    // "bare" in the next check does.
    EXPECT_EQ(fs::find_sibling_file(sidecar, ""), std::nullopt);
    EXPECT_EQ(fs::find_sibling_file(dir / "bare.x", ""), dir / "bare");
    // A path without a dot gives nothing, even when the folder holds a matching file.
    EXPECT_EQ(fs::find_sibling_file(dir / "clip", "vcsv"), std::nullopt);
}

TEST(FilesystemDefaults, DotInAFolderNameNamesNoSibling) {
    // /…/run.2/clip must not find /…/run.vcsv beside the folder.
    const TempDir dir;
    // The last dot of the whole path is in "run.2". Cutting there would leave the path up to
    // "run", and adding ".vcsv" would hit this file.
    dir.file("run.vcsv");
    dir.file("run.2/clip");
    EXPECT_EQ(fs::find_sibling_file(dir / "run.2/clip", "vcsv"), std::nullopt);
}

// Fakes of the core's URL-aware functions, recording how they are called.
struct Calls {
    std::vector<std::string> log;
};
// The fakes are plain functions without state of their own, so they share this log. Tests that
// read it clear it first.
Calls g_calls;

// Returns the same name whatever the path, so a result built on "clip.mp4" proves that the
// replacement was asked.
std::string fake_filename(std::string_view path) {
    g_calls.log.push_back("name " + std::string(path));
    return "clip.mp4";
}
std::string fake_folder(std::string_view path) {
    g_calls.log.push_back("folder " + std::string(path));
    return "file:///videos/";
}
// The path of the second entry does not match its name. This lets a test tell a path taken from
// the listing from one put together out of folder and name.
fs::FolderEntries fake_list(std::string_view folder) {
    g_calls.log.push_back("list " + std::string(folder));
    return {{"clip.MP4", "file:///videos/clip.MP4"}, {"clip.vcsv", "file:///videos/clip%20copy.vcsv"}};
}
// Each call makes a new stream over three bytes, so no read position carries over from one open to
// the next.
motilog::IoResult<fs::OpenedFile> fake_open(std::string_view path) {
    g_calls.log.push_back("open " + std::string(path));
    return fs::OpenedFile{std::make_unique<motilog::MemoryStream>(std::vector<std::uint8_t>{1, 2, 3}), 3};
}

constexpr fs::FilesystemFunctions kFakes{fake_filename, fake_folder, fake_list, fake_open};

TEST(FilesystemReplacement, EveryCallGoesThroughTheReplacement) {
    const motilog::testing::ScopedFilesystemFunctions fakes(kFakes);
    g_calls.log.clear();
    EXPECT_EQ(fs::get_filename("file:///videos/clip.mp4"), "clip.mp4");
    EXPECT_EQ(fs::get_folder("file:///videos/clip.mp4"), "file:///videos/");
    EXPECT_EQ(fs::list_folder("file:///videos/").size(), 2u);
    EXPECT_EQ(*fs::read("file:///videos/clip.mp4"), (std::vector<std::uint8_t>{1, 2, 3}));
    // There is no replacement for the extension itself: it is taken from the replaced file name,
    // which is "clip.mp4" even for this argument.
    EXPECT_EQ(fs::get_extension("anything"), "mp4");
    // The direct try finds nothing locally, so the listing decides; its own path comes back.
    EXPECT_EQ(fs::find_sibling_file("file:///videos/clip.mp4", "vcsv"), "file:///videos/clip%20copy.vcsv");
    // The exact order matters as well as the set. The extension asks for the name only, and the
    // sibling search asks for name, folder and listing but opens nothing.
    EXPECT_EQ(g_calls.log, (std::vector<std::string>{
                               "name file:///videos/clip.mp4", "folder file:///videos/clip.mp4", "list file:///videos/",
                               "open file:///videos/clip.mp4", "name anything", "name file:///videos/clip.mp4",
                               "folder file:///videos/clip.mp4", "list file:///videos/"}));
}

TEST(FilesystemReplacement, DirectTryStaysLocalAndNeedsNoListing) {
    const motilog::testing::ScopedFilesystemFunctions fakes(kFakes);
    const TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    const std::string sidecar = dir.file("clip.vcsv");
    g_calls.log.clear();
    EXPECT_EQ(fs::find_sibling_file(clip, "vcsv"), sidecar);
    // Finding the sidecar by the direct try must not call any of the registered functions, so a
    // local file costs no folder listing.
    EXPECT_TRUE(g_calls.log.empty());
}

TEST(FilesystemReplacement, SecondRegistrationFailsAndTheFirstStays) {
    vbase::log::ScopedCapture capture;
    const motilog::testing::ScopedFilesystemFunctions fakes(kFakes);
    fs::FilesystemFunctions other = kFakes;
    // Only this function differs from the first set, so the file name asked for at the end shows
    // which registration is in force.
    other.get_filename = [](std::string_view) { return std::string("other"); };
    try {
        fs::set_functions(other);
        // Reached only if the call did not throw; without it the test would pass that case
        // silently.
        ADD_FAILURE() << "a second registration went through";
    } catch (const vbase::InternalFailure& failure) {
        const std::string message = failure.what();
        // The message prints function addresses, which vary between runs, so the comparison stops
        // at "0x".
        EXPECT_TRUE(message.starts_with("Functions can be set only once: FilesystemFunctions { get_filename: 0x"))
            << message;
        EXPECT_NE(message.find(", open_file: 0x"), std::string::npos) << message;
    }
    EXPECT_EQ(fs::get_filename("x"), "clip.mp4");
}

}  // namespace
