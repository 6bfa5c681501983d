// File access by location on this machine's paths: conversions with their log lines and
// error records, file names and folders, existence, listings, opening and reading, and the
// open function handed to the telemetry package.
#include "vantorix_core/filesystem/access.hpp"

#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace stdfs = std::filesystem;
namespace vfs = vantorix_core::filesystem;
using vbase::log::Level;

// Default target for messages(). Lines that other modules log during a capture are filtered out,
// so tests can compare whole lists exactly.
constexpr const char* kTarget = "vantorix_core::filesystem";

// A folder on disk that lives as long as the object: the constructor creates it, the destructor
// removes it with its contents. A copy would hold the same root, and the first of the two to be
// destroyed would remove the folder for both.
class TempTree {
public:
    // The random 64-bit suffix keeps test processes that run at the same time out of each other's
    // folders.
    TempTree()
        : root_((stdfs::temp_directory_path() / ("vantorix-access-" + std::to_string(vbase::random_u64()))).string()) {
        stdfs::create_directories(root_);
    }
    ~TempTree() {
        // With an error code the removal reports a file system failure instead of throwing it; an
        // exception that left the destructor would end the whole test program.
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }
    // Joins text without normalising it, so "gone/.." or a trailing slash reaches the tested
    // function as written.
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Adds the scheme but encodes nothing, so the caller passes the relative part already encoded:
    // url("v/a%20b.mp4") names what file("v/a b.mp4") created. The root goes in as it is, which is
    // why it must hold no character that needs encoding.
    std::string url(const std::string& relative) const { return "file://" + path(relative); }
    // Creates the parent folders first, because a file stream does not. An existing file is
    // overwritten, which lets a test reuse one name for several contents.
    std::string file(const std::string& relative, const std::string& contents = "x") const {
        stdfs::create_directories(stdfs::path(path(relative)).parent_path());
        // The temporary stream is closed at the end of this statement, so the contents are written
        // out before the path is returned. Binary mode keeps the bytes as given.
        std::ofstream(path(relative), std::ios::binary) << contents;
        return path(relative);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;  // no character that a URL encodes
};

// The messages of one level under the file access target.
std::vector<std::string> messages(const vbase::log::ScopedCapture& capture, Level level,
                                  const std::string& target = kTarget) {
    // Entries keep the order in which they were logged, so callers can compare the full sequence
    // or take back() as the latest line.
    std::vector<std::string> out;
    for (const auto& e : capture.entries())
        if (e.level == level && e.target == target) out.push_back(e.message);
    return out;
}

// Either conversion is expected to write one debug line with its outcome and, on failure, one
// error record besides. The returned string alone does not show the outcome, which is why both
// levels are compared.
TEST(UrlAccess, ConversionsLogTheirResultAndRecordTheirFailure) {
    struct Case {
        enum Op { UrlToPath, PathToUrl } op;
        const char* input;
        // Empty for a failure, but also for an empty input that succeeds; the debug line and the
        // record tell the two apart.
        const char* result;
        const char* debug;   // the line after " | url: " or " | path: " and the input
        const char* record;  // the error record, or nullptr
    };
    // The log quotes values with escapes, so the single backslash of clips\a.mp4 appears doubled
    // in the expected texts. That input fails because it is a relative path where a backslash is
    // no separator. The "%00" input fails because it would decode to a NUL inside a file name.
    const Case cases[] = {
        {Case::UrlToPath, "", "", R"( -> Ok(""))", nullptr},
        {Case::UrlToPath, "file:///tmp/My%20Clips/a.mp4", "/tmp/My Clips/a.mp4", R"( -> Ok("/tmp/My Clips/a.mp4"))",
         nullptr},
        {Case::UrlToPath, "/tmp/plain path", "/tmp/plain path", R"( -> Ok("/tmp/plain path"))", nullptr},
        {Case::UrlToPath, "https://example.com/a.mp4", "", R"( -> Err(NotAFile("https://example.com/a.mp4")))",
         R"(NotAFile("https://example.com/a.mp4"))"},
        {Case::UrlToPath, "://clips/a.mp4", "", R"( -> Err(InvalidUrl(("://clips/a.mp4", MissingScheme))))",
         R"(InvalidUrl(("://clips/a.mp4", MissingScheme)))"},
        {Case::UrlToPath, "file:///tmp/a%00.mp4", "", R"( -> Err(NotAFile("file:///tmp/a%00.mp4")))",
         R"(NotAFile("file:///tmp/a%00.mp4"))"},
        {Case::PathToUrl, "", "", R"( -> Ok(""))", nullptr},
        {Case::PathToUrl, "/tmp/My Clips/a#1.mp4", "file:///tmp/My%20Clips/a%231.mp4",
         R"( -> Ok("file:///tmp/My%20Clips/a%231.mp4"))", nullptr},
        {Case::PathToUrl, "file:///x", "file:///x", R"( -> Ok("file:///x"))", nullptr},
        {Case::PathToUrl, R"(clips\a.mp4)", "", R"( -> Err(NotAFile("clips\\a.mp4")))", R"(NotAFile("clips\\a.mp4"))"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the comparisons below see the lines of this case alone.
        vbase::log::ScopedCapture capture(Level::Debug);
        const bool to_path = c.op == Case::UrlToPath;
        const std::string result = to_path ? vfs::url_to_path(c.input) : vfs::path_to_url(c.input);
        EXPECT_EQ(result, c.result) << c.input;
        const std::string line =
            std::string(to_path ? "url_to_path | url: " : "path_to_url | path: ") + c.input + c.debug;
        // Comparing with a list of one also fails when a conversion logs a second debug line under
        // this target.
        EXPECT_EQ(messages(capture, Level::Debug), std::vector<std::string>{line}) << c.input;
        const auto records = messages(capture, Level::Error);
        if (c.record) {
            EXPECT_EQ(records, std::vector<std::string>{c.record}) << c.input;
        } else {
            // The streamed text is evaluated only when the expectation fails, and then there is a
            // first record to show.
            EXPECT_TRUE(records.empty()) << c.input << ": " << records.front();
        }
    }
}

// A location of megabytes (a mistaken or hostile parameter) names no file: the conversions and
// look-ups that log it, and the error texts that name it, quote it bounded, its start and end.
TEST(UrlAccess, ALocationOfMegabytesMakesNoLineOfItsSize) {
    // 40u << 20 is 41,943,040 characters between a recognisable start and end, so the checks below
    // can tell whether the end survives the shortening.
    const std::string huge = "/clips/" + std::string(40u << 20, 'a') + "/clip.mp4";
    const std::string relative = std::string(1u << 20, 'b') + ".mp4";
    const std::string url = "https://example.com/" + std::string(1u << 20, 'c');
    // Room for several bounded quotes and the fixed words in one message: the exists_in_folder
    // line, for one, quotes a folder and a file name.
    constexpr std::size_t kLongest = 4 * vbase::log::kMaxQuotedChars;
    vbase::log::ScopedCapture capture(Level::Debug);
    (void)vfs::path_to_url(relative);
    (void)vfs::url_to_path(url);
    (void)vfs::exists(huge);
    (void)vfs::read(huge);
    (void)vfs::exists_in_folder("file://" + huge, relative);
    // Five calls should leave at least five debug lines and some error record. Without these two
    // checks the loop below would also pass on an empty capture.
    ASSERT_GE(messages(capture, Level::Debug).size(), 5u);
    ASSERT_FALSE(messages(capture, Level::Error).empty());
    // No filter by level or target here: the bound holds for whatever was captured. The failure
    // text is cut to 120 characters so that it stays readable itself.
    for (const auto& e : capture.entries()) EXPECT_LE(e.message.size(), kLongest) << e.message.substr(0, 120);
    // Built directly, so the bound is checked on the error's own texts and not only on what the
    // logging shortens.
    const vantorix_core::FileAccessError error{vantorix_core::FileAccessError::NotAFile{huge}};
    for (const std::string& text : {error.to_string(), error.debug_text()}) {
        EXPECT_LE(text.size(), kLongest);
        // The debug form closes the quote and the parenthesis after the location, hence the second
        // accepted ending.
        EXPECT_TRUE(text.ends_with("/clip.mp4") || text.ends_with("/clip.mp4\")")) << text.substr(text.size() - 40);
    }
}

// Runs both functions on the same location, since they can differ in outcome: one may fail while
// the other still has an answer.
TEST(UrlAccess, FileNamesAndFolders) {
    TempTree tree;
    tree.file("v/clip 1.mp4");
    // A folder on disk, like v/sub, but the expectations treat it as a clip: it has a file name,
    // and it is still its own folder.
    stdfs::create_directories(tree.path("v/A001.RDC"));
    stdfs::create_directories(tree.path("v/sub"));
    struct Case {
        std::string url;
        std::string name;
        std::string folder;
        // Tells an empty answer that is correct from one that stands for a failure: a plain folder
        // gives an empty name with 0 records, the web address gives two empty results with 2.
        int records;  // error records of both calls
    };
    // Two rows that look alike differ in form. The URL v/sub/.. resolves to v, an existing folder,
    // so it has no name and no record. The plain path gone/.. keeps its "..", so get_filename
    // fails with one record while get_folder still answers gone/. For v/clip.mp4 it is the other
    // way round: the name is found, but a relative path has no folder URL.
    const Case cases[] = {
        // A bare name is its own file name; its folder is the empty path's.
        {"clip.mp4", "clip.mp4", "", 0},
        {tree.url("v/clip%201.mp4"), "clip 1.mp4", tree.url("v/"), 0},
        {tree.path("v/clip 1.mp4"), "clip 1.mp4", tree.url("v/"), 0},
        // A folder has no file name and is its own folder, except a camera clip folder.
        {tree.url("v"), "", tree.url("v/"), 0},
        {tree.url("v/A001.RDC"), "A001.RDC", tree.url("v/A001.RDC/"), 0},
        {"file:///", "", "file:///", 0},
        // A text that ends with a slash is a folder already, even a plain path.
        {"relative/", "relative", "relative/", 0},
        // A missing file still has a name and a folder.
        {tree.url("v/missing.mp4"), "missing.mp4", tree.url("v/"), 0},
        // A URL's ".." is applied; a plain path's names no file.
        {tree.url("v/sub/.."), "", tree.url("v/"), 0},
        {tree.path("gone/.."), "", tree.url("gone/"), 1},
        {"v/clip.mp4", "clip.mp4", "", 1},
        {"https://example.com/a.mp4", "", "", 2},
    };
    for (const Case& c : cases) {
        vbase::log::ScopedCapture capture(Level::Debug);
        EXPECT_EQ(vfs::get_filename(c.url), c.name) << c.url;
        EXPECT_EQ(vfs::get_folder(c.url), c.folder) << c.url;
        EXPECT_EQ(messages(capture, Level::Error).size(), static_cast<std::size_t>(c.records)) << c.url;
    }
    vbase::log::ScopedCapture capture(Level::Debug);
    const std::string parent_only = tree.path("gone/..");
    EXPECT_EQ(vfs::get_filename(parent_only), "");
    // The outcome line is expected last, after whatever the steps inside the call have logged, so
    // back() finds it.
    EXPECT_EQ(messages(capture, Level::Debug).back(),
              "get_filename | url: " + parent_only + " -> Err(NotAFile(\"" + parent_only + "\"))");
    EXPECT_EQ(messages(capture, Level::Error), std::vector<std::string>{"NotAFile(\"" + parent_only + "\")"});
    EXPECT_EQ(vfs::get_folder(tree.url("v/clip%201.mp4")), tree.url("v/"));
    EXPECT_EQ(messages(capture, Level::Debug).back(),
              "get_folder | url: " + tree.url("v/clip%201.mp4") + " -> Ok(\"" + tree.url("v/") + "\")");
}

// Covers building a URL from a folder and a name, and asking for existence by one location or by
// folder and name. One capture runs through the whole test, so the error checks further down cover
// the calls before them too.
TEST(UrlAccess, FileUrlsInFoldersAndExistence) {
    TempTree tree;
    tree.file("v/a b.mp4");
    stdfs::create_symlink(tree.path("v/a b.mp4"), tree.path("v/link.mp4"));
    // The target is not created. Existence follows links, so link.mp4 above counts as existing and
    // this one does not.
    stdfs::create_symlink(tree.path("v/none"), tree.path("v/dangling.mp4"));
    vbase::log::ScopedCapture capture(Level::Debug);
    // The folder need not exist, nor fit this machine's path style: the URL is built as text, and
    // only the name is encoded.
    EXPECT_EQ(vfs::get_file_url("file:///C:/v", "a b.mp4", false), "file:///C:/v/a%20b.mp4");
    EXPECT_EQ(
        messages(capture, Level::Debug).back(),
        R"(get_file_url | folder_url: file:///C:/v | filename: a b.mp4 | can_create: false -> "file:///C:/v/a%20b.mp4")");
    // The slashes of the name are encoded, so "../x/y" stays a single segment below v. The
    // folder's own trailing slash is not doubled.
    EXPECT_EQ(vfs::get_file_url(tree.url("v/"), "../x/y", true), tree.url("v/..%2Fx%2Fy"));
    // A folder given as a Windows path stays one: the name is appended without a scheme.
    EXPECT_EQ(vfs::get_file_url(R"(C:\v\)", "a", false), R"(C:\v\a)");
    // No folder gives no location, rather than the bare name.
    EXPECT_EQ(vfs::get_file_url("", "a", false), "");

    EXPECT_FALSE(vfs::exists(""));
    EXPECT_TRUE(vfs::exists(tree.url("v/a%20b.mp4")));
    EXPECT_TRUE(vfs::exists(tree.url("v")));
    EXPECT_TRUE(vfs::exists(tree.url("v/link.mp4")));
    EXPECT_FALSE(vfs::exists(tree.url("v/dangling.mp4")));
    EXPECT_TRUE(vfs::exists_in_folder(tree.url("v/"), "a b.mp4"));
    EXPECT_EQ(messages(capture, Level::Debug).back(),
              "exists_in_folder | folder_url: " + tree.url("v/") + " | filename: a b.mp4 -> true");
    EXPECT_FALSE(vfs::exists_in_folder(tree.url("v/"), ""));
    EXPECT_FALSE(vfs::exists_in_folder("", "a b.mp4"));
    // Covers the calls so far: a missing file, a dangling link and an empty folder or name are
    // plain "false" answers. The web address below does leave a record, because it cannot be
    // converted to a path.
    EXPECT_TRUE(messages(capture, Level::Error).empty());
    EXPECT_FALSE(vfs::exists("https://example.com/"));
    EXPECT_EQ(messages(capture, Level::Error), std::vector<std::string>{R"(NotAFile("https://example.com/"))"});
    // A file name cannot climb out of its folder: the encoded slash names no file.
    EXPECT_FALSE(vfs::exists_in_folder(tree.url("v/x/"), "../a b.mp4"));
    // Joined without encoding, the location would be v/x/../a b.mp4, which resolves to the file
    // created above and would be reported as existing.
    EXPECT_EQ(messages(capture, Level::Error).back(), "NotAFile(\"" + tree.url("v/x/..%2Fa%20b.mp4") + "\")");
}

// The listing covers one level: sub is expected as an entry, its b.mp4 is not. Links are left out
// whether they lead to a file or to a folder.
TEST(UrlAccess, ListFolderLeavesOutLinks) {
    TempTree tree;
    tree.file("v/a.mp4");
    tree.file("v/sub/b.mp4");
    stdfs::create_symlink(tree.path("v/a.mp4"), tree.path("v/link.mp4"));
    stdfs::create_symlink(tree.path("v/sub"), tree.path("v/link_dir"));
    vbase::log::ScopedCapture capture(Level::Debug);
    auto entries = vfs::list_folder(tree.url("v/"));
    // A directory is read in no particular order, so the entries are sorted by name before they
    // are compared.
    std::sort(entries.begin(), entries.end());
    // The URL of a folder entry carries no trailing slash, unlike the results of get_folder.
    EXPECT_EQ(entries, (vfs::FolderEntries{{"a.mp4", tree.url("v/a.mp4")}, {"sub", tree.url("v/sub")}}));
    const std::string line = messages(capture, Level::Debug).back();
    // Only the start is compared, because the logged entries are in directory order and either one
    // may come first. The next check looks for one full entry anywhere in the line.
    EXPECT_TRUE(line.starts_with("list_folder | folder_url: " + tree.url("v/") + " -> [(\"")) << line;
    EXPECT_NE(line.find("(\"a.mp4\", \"" + tree.url("v/a.mp4") + "\")"), std::string::npos) << line;

    // A missing folder lists as empty and leaves no error record, so the caller cannot tell it
    // from an empty one.
    EXPECT_TRUE(vfs::list_folder(tree.url("missing/")).empty());
    EXPECT_TRUE(messages(capture, Level::Error).empty());

    // A relative folder lists, but its entries have no URL. The working directory is given
    // back: the tree goes away with the test, and later tests start programs from there.
    const auto previous = stdfs::current_path();
    // The working directory belongs to the whole process, so only the one listing runs while it is
    // changed.
    stdfs::current_path(tree.root());
    const auto relative = vfs::list_folder("v/sub");
    // Restored before the ASSERT below, which leaves the test on failure and would skip the
    // restoring.
    stdfs::current_path(previous);
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_EQ(relative[0], (std::pair<std::string, std::string>{"b.mp4", ""}));
    // The entry's path, v/sub/b.mp4, is relative and has no file URL. The name is returned all the
    // same, with an empty URL and one record.
    EXPECT_EQ(messages(capture, Level::Error), std::vector<std::string>{R"(NotAFile("v/sub/b.mp4"))"});
}

TEST(UrlAccess, OpenAndRead) {
    TempTree tree;
    tree.file("empty.bin", "");
    // The explicit length keeps the NUL: built from the literal alone, the string would end after
    // "a".
    tree.file("data.bin", std::string("a\0b", 3));
    vbase::log::ScopedCapture capture(Level::Debug);

    const auto empty = vfs::read(tree.url("empty.bin"));
    ASSERT_TRUE(empty.has_value());
    // An empty file is a success with no bytes, not an error.
    EXPECT_TRUE(empty->empty());
    const auto data = vfs::read(tree.url("data.bin"));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, (std::vector<std::uint8_t>{'a', 0, 'b'}));
    const auto lines = messages(capture, Level::Debug);
    // The order shows the nesting: read calls open_file, which converts the location, and the
    // wrapper logs its drop when the file is let go. That line carries the URL as given, not the
    // converted path.
    const std::vector<std::string> expected_tail = {
        "read | url: " + tree.url("data.bin"), "open_file | url: " + tree.url("data.bin") + " | writing: false",
        "url_to_path | url: " + tree.url("data.bin") + " -> Ok(\"" + tree.path("data.bin") + "\")",
        "FileWrapper::drop " + tree.url("data.bin")};
    ASSERT_GE(lines.size(), 4u);
    // Only the last four lines are compared, because reading empty.bin has logged its own lines
    // before them.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), expected_tail);

    const auto missing = vfs::read(tree.url("missing.bin"));
    ASSERT_FALSE(missing.has_value());
    ASSERT_TRUE(std::holds_alternative<vfs::FileAccessError::IOError>(missing.error().value));
    // The kind of the system's error survives, so callers can tell a missing file from other
    // failures.
    EXPECT_EQ(std::get<vfs::FileAccessError::IOError>(missing.error().value).error.kind,
              motilog::IoErrorKind::NotFound);
    // A location that does not convert: the conversion's record, then the failed open.
    const auto web = vfs::open_file("https://example.com/a", false);
    ASSERT_FALSE(web.has_value());
    // The caller gets an IOError here too; that the location was no file is told only by the log
    // record checked next.
    EXPECT_TRUE(std::holds_alternative<vfs::FileAccessError::IOError>(web.error().value));
    EXPECT_EQ(messages(capture, Level::Error).back(), R"(NotAFile("https://example.com/a"))");

    EXPECT_TRUE(vfs::can_open_file(tree.url("data.bin")));
    EXPECT_FALSE(vfs::can_open_file(tree.url("missing.bin")));
    EXPECT_FALSE(vfs::can_open_file(tree.url("")));  // the root folder exists but does not open

    // Writing: a missing file is created empty, an existing one kept.
    const auto created = vfs::open_file(tree.url("new.bin"), true);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->size(), 0u);
    EXPECT_TRUE(stdfs::is_regular_file(tree.path("new.bin")));
    const auto kept = vfs::open_file(tree.url("data.bin"), true);
    ASSERT_TRUE(kept.has_value());
    // Still three bytes: opening for writing does not truncate.
    EXPECT_EQ(kept->size(), 3u);
}

// Invalid text must fail with the position of the first bad byte and the length of the bad
// sequence, not come back repaired or cut.
TEST(UrlAccess, ReadToStringChecksTheText) {
    struct Case {
        std::string bytes;
        // Otherwise the number of bytes before the first invalid sequence.
        std::optional<std::size_t> valid_up_to;  // none: the text is UTF-8
        // Bytes in the rejected sequence. None in a failing case means the text ends in the middle
        // of a character that more bytes could have completed.
        std::optional<std::size_t> error_len;
    };
    // In "\xE2\x82x" the first byte opens a three-byte character and the second continues it, but
    // "x" cannot, so two bytes are rejected at offset 0. In "ok\xE2\x82" the same two bytes end
    // the text: offset 2 and no length. After \xED the byte \xA0 is already out of range, so only
    // one byte is rejected.
    const Case cases[] = {
        {"", {}, {}},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", {}, {}},
        {"ab\xFF", 2, 1},
        {"ab\x80", 2, 1},
        {"a\xC0\x80", 1, 1},              // overlong
        {"\xED\xA0\x80", 0, 1},           // a surrogate
        {"\xF4\x90\x80\x80", 0, 1},       // above U+10FFFF
        {"\xE2\x82x", 0, 2},              // a sequence broken off
        {"ok\xE2\x82", 2, std::nullopt},  // cut at the end
        {"\xF0\x9F\x98", 0, std::nullopt},
    };
    TempTree tree;
    for (const Case& c : cases) {
        tree.file("t.txt", c.bytes);
        const auto text = vfs::read_to_string(tree.url("t.txt"));
        if (!c.valid_up_to) {
            ASSERT_TRUE(text.has_value()) << text.error().debug_text();
            EXPECT_EQ(*text, c.bytes);
            // Valid text ends its case here; the code below reads the error, which a successful
            // result does not hold.
            continue;
        }
        ASSERT_FALSE(text.has_value()) << c.bytes;
        const auto* utf8 = std::get_if<vfs::FileAccessError::Utf8Error>(&text.error().value);
        // Null means another kind of error. The ASSERT stops there, before the pointer is used.
        ASSERT_NE(utf8, nullptr) << text.error().debug_text();
        EXPECT_EQ(utf8->error.valid_up_to, *c.valid_up_to) << c.bytes;
        EXPECT_EQ(utf8->error.error_len, c.error_len) << c.bytes;
    }
}

// A text read with a bound takes regular files only: a name that leads to a device, a pipe
// or a folder, or a file longer than the bound, fails without holding more than the bound.
TEST(UrlAccess, BoundedTextReadsTakeRegularFilesOnly) {
    TempTree tree;
    tree.file("small.json", "{\"a\": 1}");
    // One byte more than the bound of 64 used below, the smallest size that has to fail.
    tree.file("large.json", std::string(65, 'x'));
    // This device delivers zeros without end, so neither its reported size nor an end of file
    // could stop a read.
    stdfs::create_symlink("/dev/zero", tree.path("zero.json"));
    // A link is accepted when its target is a regular file; the target decides, not the link.
    stdfs::create_symlink(tree.path("small.json"), tree.path("link.json"));
    // Nothing ever writes to this pipe. An ordinary blocking open for reading would wait for a
    // writer, so a lost check would show as a test that hangs, not as a failed expectation.
    ASSERT_EQ(::mkfifo(tree.path("pipe.json").c_str(), 0600), 0);
    stdfs::create_directories(tree.path("folder.json"));
    struct Case {
        std::string location;
        // None: the read has to fail. The kind of error is not compared.
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {tree.url("small.json"), "{\"a\": 1}"},
        {tree.path("small.json"), "{\"a\": 1}"},
        {tree.url("link.json"), "{\"a\": 1}"},
        {tree.url("large.json"), std::nullopt},
        {"/dev/zero", std::nullopt},
        {tree.url("zero.json"), std::nullopt},
        {tree.url("pipe.json"), std::nullopt},
        {tree.url("folder.json"), std::nullopt},
        {tree.url("missing.json"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the location to failure messages, since the expectations below do not all name it.
        SCOPED_TRACE(c.location);
        const auto text = vfs::read_to_string(c.location, 64);
        if (c.text) {
            ASSERT_TRUE(text.has_value()) << text.error().debug_text();
            EXPECT_EQ(*text, *c.text);
        } else {
            EXPECT_FALSE(text.has_value());
        }
    }
}

// The callback hands over a size and a stream in place of the file wrapper, and translates errors
// into the telemetry package's own error type.
TEST(UrlAccess, OpenFunctionForTheTelemetryReaders) {
    TempTree tree;
    tree.file("clip.bin", "12345");
    auto opened = vantorix_core::util::open_file_callback(tree.url("clip.bin"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size, 5u);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(opened->stream->read_to_end(bytes).has_value());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12345");

    // Started only now, so the successful open above adds nothing to the count of records below.
    vbase::log::ScopedCapture capture(Level::Error);
    const auto missing = vantorix_core::util::open_file_callback(tree.url("missing.bin"));
    ASSERT_FALSE(missing.has_value());
    // The kind is Other even for a missing file, where vfs::read reports NotFound. The cause is
    // left in the message text alone.
    EXPECT_EQ(missing.error().kind, motilog::IoErrorKind::Other);
    EXPECT_TRUE(missing.error().message.starts_with("IO error: ")) << missing.error().message;
    // The callback logs under its own target, so the default one of messages() would not find this
    // record.
    const auto logged = messages(capture, Level::Error, "vantorix_core::util");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("Failed to open file: IOError(")) << logged[0];
}

// The telemetry package resolves, lists and opens through the installed functions, once
// per process: a sidecar file is found beside a clip named by its file URL.
TEST(UrlAccessHooks, SidecarSearchThroughTheInstalledFunctions) {
    // Has to come before the motilog calls below, which go through the functions it installs.
    vantorix_core::util::register_motilog_filesystem();
    TempTree tree;
    tree.file("take 1/clip.mp4", "video");
    tree.file("take 1/clip.gcsv", "gyro");
    // The space in the folder name becomes "%20" here, so the search below has to work with an
    // encoded folder and a decoded file name.
    const std::string clip = vfs::path_to_url(tree.path("take 1/clip.mp4"));
    EXPECT_EQ(motilog::filesystem::get_filename(clip), "clip.mp4");
    EXPECT_EQ(motilog::filesystem::get_folder(clip), tree.url("take%201/"));
    // The extension is given without its dot; it replaces the clip's own, so clip.mp4 leads to
    // clip.gcsv.
    const auto sidecar = motilog::filesystem::find_sibling_file(clip, "gcsv");
    ASSERT_TRUE(sidecar.has_value());
    // The result is again an encoded URL, which read takes without further conversion.
    EXPECT_EQ(*sidecar, tree.url("take%201/clip.gcsv"));
    const auto bytes = motilog::filesystem::read(*sidecar);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "gyro");
}

}  // namespace
