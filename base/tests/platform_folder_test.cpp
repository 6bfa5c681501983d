// Folder primitives of the platform layer on a temporary tree: listings with and without
// links, the pre-order walk, folder creation, canonical paths.
#include "vbase/platform/file.hpp"
#include "vbase/platform/folder.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using vbase::platform::EntryKind;
using vbase::platform::FolderEntry;

// Owns a new folder under the system's temporary one and removes it with all its contents at the
// end of the test. The helpers take paths relative to that root.
class TempTree {
public:
    // The random number in the name keeps test runs that overlap out of each other's trees.
    TempTree()
        : root_((stdfs::temp_directory_path() / ("vbase-platform-" + std::to_string(vbase::random_u64()))).string()) {
        stdfs::create_directories(root_);
    }
    ~TempTree() {
        // With the error_code overload a failed removal does not throw out of the destructor.
        // Links are removed as links; what they point to is not followed.
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Makes the parent folders too, so one call builds a whole branch. The stream is a temporary,
    // closed at the end of its statement, so the contents are written out before the caller goes
    // on.
    void file(const std::string& relative, const std::string& contents = "x") const {
        stdfs::create_directories(stdfs::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << contents;
    }
    void folder(const std::string& relative) const { stdfs::create_directories(path(relative)); }
    // The target is stored as given and need not exist, which is how a dangling link is made. The
    // folder that holds the link must already exist.
    void link(const std::string& relative, const std::string& target) const {
        stdfs::create_symlink(target, path(relative));
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Listings are compared without regard to the order in which the entries arrive. The vector is
// taken by value so that the names can be moved out of it.
std::vector<std::pair<std::string, EntryKind>> sorted(std::vector<FolderEntry> entries) {
    std::vector<std::pair<std::string, EntryKind>> out;
    for (auto& e : entries) out.emplace_back(std::move(e.name), e.kind);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PlatformFolder, ListingLeavesOutLinksReadingKeepsThem) {
    TempTree tree;
    tree.file("a.txt");
    tree.folder("sub");
    tree.link("to_file", tree.path("a.txt"));
    tree.link("to_folder", tree.path("sub"));
    tree.link("dangling", tree.path("missing"));
    // A pipe is neither file, folder nor link, so it stands for EntryKind::Other.
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);

    using P = std::pair<std::string, EntryKind>;
    EXPECT_EQ(sorted(vbase::platform::list_folder(tree.root())),
              (std::vector<P>{{"a.txt", EntryKind::File}, {"pipe", EntryKind::Other}, {"sub", EntryKind::Folder}}));

    // Links are reported as links, whatever they point to; the dangling one therefore appears like
    // the others.
    auto all = vbase::platform::read_folder(tree.root());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(sorted(std::move(*all)), (std::vector<P>{{"a.txt", EntryKind::File},
                                                       {"dangling", EntryKind::Link},
                                                       {"pipe", EntryKind::Other},
                                                       {"sub", EntryKind::Folder},
                                                       {"to_file", EntryKind::Link},
                                                       {"to_folder", EntryKind::Link}}));

    // list_folder gives an empty list for a path it cannot list, so its caller cannot tell that
    // from an empty folder. read_folder returns the error instead.
    EXPECT_TRUE(vbase::platform::list_folder(tree.path("missing")).empty());
    EXPECT_TRUE(vbase::platform::list_folder(tree.path("a.txt")).empty());
    const auto missing = vbase::platform::read_folder(tree.path("missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, vbase::platform::OsError::Kind::NotFound);
}

TEST(PlatformFolder, WalkIsPreOrderAndEntersNoLinkedFolder) {
    TempTree tree;
    tree.file("top/one/deep/x.json");
    tree.file("top/one/y.json");
    tree.file("top/two/z.json");
    tree.folder("elsewhere/inner");
    tree.file("elsewhere/inner/hidden.json");
    // The target lies outside "top": if the walk entered this link, paths such as
    // link_to_folder/inner would turn up and spoil the comparison below.
    tree.link("top/link_to_folder", tree.path("elsewhere"));
    tree.link("top/link_to_file", tree.path("elsewhere/inner/hidden.json"));
    // The root itself may be a link; it is entered.
    tree.link("root_link", tree.path("top"));

    std::vector<std::string> visited;
    vbase::platform::walk_folder_tree(tree.path("root_link"),
                                      [&](const std::string& path, EntryKind) { visited.push_back(path); });

    const std::string r = tree.path("root_link");
    ASSERT_FALSE(visited.empty());
    // The root is visited first and under the name the caller gave, not the one its link resolves
    // to; the paths below it are built on that name.
    EXPECT_EQ(visited.front(), r);
    // Siblings may come in any order, so the set is compared as a permutation and the order is
    // checked by position afterwards. Both links are visited themselves.
    std::vector<std::string> expected = {r + "/one", r + "/one/deep",   r + "/one/deep/x.json", r + "/one/y.json",
                                         r + "/two", r + "/two/z.json", r + "/link_to_folder",  r + "/link_to_file"};
    std::vector<std::string> rest(visited.begin() + 1, visited.end());
    EXPECT_EQ(std::is_permutation(rest.begin(), rest.end(), expected.begin(), expected.end()), true)
        << ::testing::PrintToString(visited);
    // Each folder comes before everything inside it, and its contents follow it at once.
    const auto index = [&](const std::string& p) { return std::find(rest.begin(), rest.end(), p) - rest.begin(); };
    EXPECT_EQ(index(r + "/one/deep") + 1, index(r + "/one/deep/x.json"));
    EXPECT_LT(index(r + "/one"), index(r + "/one/deep"));
    EXPECT_EQ(index(r + "/two") + 1, index(r + "/two/z.json"));
    // Whether y.json comes before or after "deep", the last of the three entries inside "one" must
    // be 3 places after it. An entry from elsewhere in between would make the distance larger.
    const auto one_end = std::max(index(r + "/one/y.json"), index(r + "/one/deep/x.json"));
    EXPECT_EQ(one_end - index(r + "/one"), 3);  // one, deep, x.json, y.json in a row
}

TEST(PlatformFolder, WalkOfDeepTreeAndMissingRoot) {
    TempTree tree;
    // One "d" and 200 more make 201 folders, each inside the last.
    std::string relative = "d";
    for (int i = 0; i < 200; ++i) relative += "/d";
    tree.file(relative + "/leaf.json");
    std::size_t count = 0;
    bool leaf = false;
    vbase::platform::walk_folder_tree(tree.root(), [&](const std::string& path, EntryKind kind) {
        ++count;
        leaf = leaf || (path == tree.path(relative + "/leaf.json") && kind == EntryKind::File);
    });
    // The root, the 201 folders and the leaf: 203 visits.
    EXPECT_EQ(count, 1u + 201u + 1u);
    EXPECT_TRUE(leaf);

    std::vector<std::string> visited;
    vbase::platform::walk_folder_tree(tree.path("missing"),
                                      [&](const std::string& p, EntryKind) { visited.push_back(p); });
    // The callback still gets the root once when there is nothing there, so a visit does not prove
    // that the path exists.
    EXPECT_EQ(visited, std::vector<std::string>{tree.path("missing")});
}

TEST(PlatformFolder, UnreadableFolderIsSkipped) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
    TempTree tree;
    tree.file("locked/a.json");
    tree.file("open/b.json");
    stdfs::permissions(tree.path("locked"), stdfs::perms::none);
    std::vector<std::string> visited;
    vbase::platform::walk_folder_tree(tree.root(), [&](const std::string& p, EntryKind) { visited.push_back(p); });
    // Restored before the checks, because the tree's destructor could not empty a folder it has no
    // permission to read.
    stdfs::permissions(tree.path("locked"), stdfs::perms::owner_all);
    EXPECT_NE(std::find(visited.begin(), visited.end(), tree.path("open/b.json")), visited.end());
    // Only the file inside is checked; whether the locked folder itself is visited is left open.
    EXPECT_EQ(std::find(visited.begin(), visited.end(), tree.path("locked/a.json")), visited.end());
}

TEST(PlatformFolder, CreateFoldersAndCanonicalPaths) {
    TempTree tree;
    ASSERT_TRUE(vbase::platform::create_folders(tree.path("a/b/c")).has_value());
    EXPECT_TRUE(vbase::platform::is_folder(tree.path("a/b/c")));
    EXPECT_TRUE(vbase::platform::create_folders(tree.path("a/b/c/")).has_value());  // already there
    tree.file("plain");
    // A plain file in the way is an error both as a parent and as the last part of the path,
    // though a folder already there is a success.
    EXPECT_FALSE(vbase::platform::create_folders(tree.path("plain/x")).has_value());
    EXPECT_FALSE(vbase::platform::create_folders(tree.path("plain")).has_value());
    EXPECT_FALSE(vbase::platform::is_folder(tree.path("plain")));

    tree.link("via", tree.path("a/b"));
    // The path passes through a link and a "..", and both must be gone from the result. The
    // expected value is made canonical as well, since the temporary folder may itself be reached
    // through a link.
    const auto canonical = vbase::platform::canonical_path(tree.path("via/c/../c"));
    ASSERT_TRUE(canonical.has_value());
    EXPECT_EQ(*canonical, stdfs::canonical(tree.path("a/b/c")).string());
    const auto missing = vbase::platform::canonical_path(tree.path("nothing/here"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, vbase::platform::OsError::Kind::NotFound);

    const auto exe = vbase::platform::executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(stdfs::is_regular_file(*exe));
    // Depends on the name of the test program: renaming that build target means changing this
    // string.
    EXPECT_NE(exe->find("vantorix_base_tests"), std::string::npos);
}

TEST(PlatformFile, NamedPipeOpensWithoutWaiting) {
    TempTree tree;
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
    // An ordinary open for reading waits until a writer opens the pipe. None ever does here, so a
    // blocking open would hang the test instead of failing it.
    auto file = vbase::platform::File::open_read(tree.path("pipe"));
    ASSERT_TRUE(file.has_value());
    std::uint8_t buffer[8];
    const auto n = file->read(buffer);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);  // no writer: the end at once
}

TEST(PlatformFile, OpenForWriting) {
    TempTree tree;
    tree.file("existing", "abc");
    // open_read_write needs an existing file and keeps its contents, while create makes the file
    // or empties the one that is there.
    auto both = vbase::platform::File::open_read_write(tree.path("existing"));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both->size(), 3u);  // left as it was
    EXPECT_FALSE(vbase::platform::File::open_read_write(tree.path("missing")).has_value());
    auto created = vbase::platform::File::create(tree.path("new"));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created->size(), 0u);
    EXPECT_TRUE(stdfs::is_regular_file(tree.path("new")));
    ASSERT_TRUE(vbase::platform::File::create(tree.path("existing")).has_value());
    EXPECT_EQ(stdfs::file_size(tree.path("existing")), 0u);
    // Unlike the tree's own file helper, create does not make missing parent folders.
    EXPECT_FALSE(vbase::platform::File::create(tree.path("missing_folder/new")).has_value());
}

TEST(PlatformFile, WholeFileUpToTheLimit) {
    TempTree tree;
    const std::string contents(5000, 'a');
    tree.file("f", contents);
    tree.file("empty", "");
    // The limit is inclusive: 5000 bytes pass at 5000. At 4999 the call fails rather than
    // returning the first part.
    const auto whole = vbase::platform::read_whole_file(tree.path("f"), 5000);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(std::string(whole->begin(), whole->end()), contents);
    const auto over = vbase::platform::read_whole_file(tree.path("f"), 4999);
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(over.error().message.find("more than 4999 bytes"), std::string::npos);
    // An empty file fits even a limit of 0 and is a success with no bytes, distinct from an error.
    const auto empty = vbase::platform::read_whole_file(tree.path("empty"), 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(vbase::platform::read_whole_file(tree.root(), 100).has_value());  // a folder
    EXPECT_FALSE(vbase::platform::read_whole_file(tree.path("missing"), 100).has_value());
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
    // A pipe is refused for its kind, although File::open_read accepts one.
    const auto pipe = vbase::platform::read_whole_file(tree.path("pipe"), 100);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error().message, "read: not a regular file");
}

// Replaced by another file of the same size and the same modification time, a file is still
// told apart: by its number on the device.
TEST(PlatformFile, StampTellsAReplacedFileApart) {
    TempTree tree;
    tree.file("a", "same bytes");
    const auto first = vbase::platform::file_stamp(tree.path("a"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 10u);
    EXPECT_EQ(vbase::platform::file_stamp(tree.path("a")), first);
    // Made while "a" still exists, so the two files must have different numbers. Had "a" been
    // deleted first, the file system could have given its number to "b".
    tree.file("b", "same bytes");
    // The first entry leaves the access time alone. The second splits the nanoseconds into seconds
    // and remainder: 1'500'000'007 would become 1 and 500'000'007.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {first->modified_ns / 1'000'000'000, first->modified_ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path("b").c_str(), times, 0), 0);
    // Renaming puts "b" in the place of "a" and keeps its number and modification time.
    stdfs::rename(tree.path("b"), tree.path("a"));
    const auto replaced = vbase::platform::file_stamp(tree.path("a"));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->size, first->size);
    EXPECT_EQ(replaced->modified_ns, first->modified_ns);
    // Size and time were just shown to be equal, so the stamps can differ only through something
    // else they hold.
    EXPECT_NE(replaced, first);
    EXPECT_FALSE(vbase::platform::file_stamp(tree.path("missing")).has_value());
}

}  // namespace
