// Folders private to the user and the files in them, against what another user may have left
// in the way: folders of theirs or open to them, links, pipes, second names of files. Cases of
// another user's folder or file take a made-up user id, which needs root to hand them over.
#include "vbase/platform/private_folder.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using vbase::platform::FolderRefusal;
using vbase::platform::PrivateFolder;
using vbase::platform::PrivateFolderRules;

// lchown takes a bare number, so no account with this id has to exist.
constexpr uid_t kOtherUser = 4242;

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The umask may take bits from a new folder's mode, so the chmod that follows sets 0700
        // exactly, whatever the umask of the run.
        stdfs::create_directories(root_);
        ::chmod(root_.c_str(), 0700);
    }
    void TearDown() override {
        // With an error code remove_all does not throw out of the tear-down. It removes links
        // themselves and never what they point to.
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    static bool can_give_away() { return ::geteuid() == 0; }
    // lchown changes a link itself instead of its target. A failed ASSERT here returns from this
    // helper only; the caller goes on, with the test marked as failed.
    static void give_away(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0); }
    // A file that is missing or cannot be opened gives an empty string, so a comparison with the
    // expected text fails for a lost file too.
    static std::string contents(const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Each test has its own fixture object and so its own random name, which keeps tests that run
    // at the same time out of each other's folders.
    stdfs::path root_ = stdfs::temp_directory_path() / ("vbase-private-" + std::to_string(vbase::random_u64()));
};

// Each case puts something at a path, opens it under its rules and expects either one refusal or a
// folder with the right path and mode. The cases share their names, so the loop clears and
// rebuilds the surroundings before each one.
TEST_F(PrivateFolderTest, OnlyAFolderOfTheUsersThatNoOneElseMayWriteIsTaken) {
    struct Case {
        const char* name;
        std::function<void(const std::string& at)> make;
        PrivateFolderRules rules;
        // No value means that the open must succeed.
        std::optional<FolderRefusal> refused;
        mode_t mode_after = 0;  // checked when not 0
        bool needs_root = false;
        // Taken relative to the test's root. "nowhere/at" has a parent that is never made, so the
        // case shows that create does not make missing parents.
        const char* at = "at";
    };
    // mkdir's mode is cut by the umask: under 022 a request for 0777 gives 0755, and the "writable
    // by all" case would test a harmless folder. chmod sets the exact mode, sticky bit included.
    // The inner lambda copies mode because the parameter is gone by the time the case runs.
    const auto folder = [](mode_t mode) {
        return [mode](const std::string& at) {
            ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(at.c_str(), mode), 0);
        };
    };
    // The lambdas in the table hold these two strings by reference, so they have to be declared
    // before it and outlive the loop.
    const std::string own = path("own");
    const std::string theirs = path("theirs");
    // Rules left out of an initializer keep their defaults. The same 0777 folder shows what they
    // change: it is refused with {}, but with close_to_others it opens and ends as 0700. Without
    // that rule the sticky bit does not excuse a folder that all may write.
    const Case cases[] = {
        {"made here", [](const std::string&) {}, {.create = true}, std::nullopt, 0700},
        {"missing", [](const std::string&) {}, {}, FolderRefusal::Unavailable},
        {"missing, in a missing folder", [](const std::string&) {}, {.create = true}, FolderRefusal::Unavailable, 0,
         false, "nowhere/at"},
        {"the user's, readable by all", folder(0755), {}, std::nullopt, 0755},
        {"writable by all", folder(0777), {}, FolderRefusal::WritableByOthers},
        {"writable by the group", folder(0770), {}, FolderRefusal::WritableByOthers},
        {"writable by all, sticky", folder(01777), {.create = true}, FolderRefusal::WritableByOthers},
        {"open to all, closed by the rules", folder(0777), {.close_to_others = true}, std::nullopt, 0700},
        {"readable by all, closed by the rules", folder(0755), {.close_to_others = true}, std::nullopt, 0700},
        {"a file", [](const std::string& at) { std::ofstream(at) << "x"; }, {.create = true}, FolderRefusal::NotAFolder},
        {"a pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, {.create = true},
         FolderRefusal::NotAFolder},
        {"a link to the user's own folder", [&](const std::string& at) { stdfs::create_directory_symlink(own, at); },
         {.create = true}, FolderRefusal::NotAFolder},
        {"the same link, followed", [&](const std::string& at) { stdfs::create_directory_symlink(own, at); },
         {.create = true, .follow_link = true}, std::nullopt, 0700},
        {"a link to nowhere, followed", [&](const std::string& at) { stdfs::create_symlink(path("nowhere"), at); },
         {.create = true, .follow_link = true}, FolderRefusal::Unavailable},
        {"another user's", [](const std::string& at) {
             // 0755 gives others no write access, so the owner is the only reason left to refuse.
             // Root could change this folder's mode, so close_to_others must not turn it into an
             // accepted one.
             ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
             give_away(at);
         },
         {.create = true, .close_to_others = true}, FolderRefusal::OtherOwner, 0, true},
        {"a link to another user's folder, followed",
         [&](const std::string& at) { stdfs::create_directory_symlink(theirs, at); },
         {.follow_link = true}, FolderRefusal::OtherOwner, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips the single case, not the test: without root the other cases still run.
        if (c.needs_root && !can_give_away()) continue;
        std::error_code ignored;
        // A link left at "at" by the case before is removed as a link, and names that do not exist
        // are no error.
        for (const auto& name : {"at", "own", "theirs"}) stdfs::remove_all(path(name), ignored);
        ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        // "own" and "theirs" differ only in their owner. Without root both belong to the user,
        // which is harmless because the case that links to "theirs" is skipped then.
        if (can_give_away()) give_away(theirs);
        const std::string at = path(c.at);
        c.make(at);
        const auto opened = PrivateFolder::open(at, c.rules);
        // A refused open holds no folder, so the path and mode checks below are not for these
        // cases.
        if (c.refused) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), *c.refused) << vbase::platform::describe(opened.error());
            continue;
        }
        // The text after << is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a folder.
        ASSERT_TRUE(opened) << vbase::platform::describe(opened.error());
        // A followed link must be reported by where it leads: for "at" linked to "own" the path
        // ends in "/own". canonical also resolves links further up, such as a temp folder that is
        // itself a link. Without follow_link the path comes back as it was given.
        const std::string expected = c.rules.follow_link ? stdfs::canonical(at).string() : at;
        EXPECT_EQ(opened->path(), expected);
        struct stat info {};
        ASSERT_EQ(::stat(expected.c_str(), &info), 0);
        if (c.mode_after != 0) {
            // The mask drops the file type bits and keeps the set-id and sticky bits along with
            // the permissions, so an unexpected special bit fails too.
            EXPECT_EQ(info.st_mode & 07777, c.mode_after);
        }
    }
}

// What may stand at a file's name in the user's folder: the folder is the user's, but a link or
// a pipe there may lead anywhere; a file elsewhere, "victim", must come through untouched and no
// open may wait.
TEST_F(PrivateFolderTest, FilesAreNeverReachedThroughALinkAndNoOpenWaits) {
    // The three uses treat the same obstacle differently. Create takes an earlier plain file but
    // refuses a link, a pipe or a second name; Replace succeeds over those and leaves a new file
    // in their place; Read refuses links and pipes.
    enum class Use { Create, Replace, Read };
    struct Case {
        const char* name;
        std::function<void(const std::string& at, const std::string& victim)> make;
        Use use;
        bool succeeds;
        bool needs_root = false;
    };
    const auto nothing = [](const std::string&, const std::string&) {};
    // The read case expects exactly this text, and the create case must find it gone.
    const auto old_file = [](const std::string& at, const std::string&) { std::ofstream(at) << "earlier"; };
    const auto link = [](const std::string& at, const std::string& victim) { stdfs::create_symlink(victim, at); };
    const auto pipe = [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    // A hard link is no link to refuse to follow: both names are the same file, and writing
    // through this one would change the victim. It needs both names on one file system, which the
    // common root normally gives.
    const auto second_name = [](const std::string& at, const std::string& victim) {
        stdfs::create_hard_link(victim, at);
    };
    // Written first and given away after, so the case differs from old_file in its owner, not in
    // its kind.
    const auto theirs = [](const std::string& at, const std::string&) {
        std::ofstream(at) << "theirs";
        give_away(at);
    };
    const auto folder = [](const std::string& at, const std::string&) { stdfs::create_directory(at); };
    const Case cases[] = {
        {"create: nothing there", nothing, Use::Create, true},
        {"create: an earlier file", old_file, Use::Create, true},
        {"create: a link", link, Use::Create, false},
        {"create: a pipe", pipe, Use::Create, false},
        {"create: a second name of a file", second_name, Use::Create, false},
        {"create: another user's file", theirs, Use::Create, false, true},
        {"create: a folder", folder, Use::Create, false},
        {"replace: nothing there", nothing, Use::Replace, true},
        {"replace: a link", link, Use::Replace, true},
        {"replace: a pipe", pipe, Use::Replace, true},
        {"replace: a second name of a file", second_name, Use::Replace, true},
        {"read: a file", old_file, Use::Read, true},
        {"read: a link", link, Use::Read, false},
        {"read: a pipe", pipe, Use::Read, false},
    };
    // The victim lies beside the opened folder, not in it, so it can be reached only through what
    // a case puts at the file's name.
    const std::string victim = path("elsewhere/victim");
    stdfs::create_directories(path("elsewhere"));
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    // The folder is opened once and serves all cases; only the entry "file" inside it changes
    // between them.
    const auto opened = PrivateFolder::open(path("folder"));
    ASSERT_TRUE(opened);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !can_give_away()) continue;
        std::error_code ignored;
        // Removes the entry of the case before, without touching a link's target. For a second
        // name this also brings the victim's link count back to 1.
        stdfs::remove_all(path("folder/file"), ignored);
        // Written anew for each case, so damage done in one is not carried into the next.
        std::ofstream(victim) << "precious";
        if (can_give_away()) give_away(victim);
        const std::string at = path("folder/file");
        c.make(at, victim);
        // A pipe with a reader opens for writing at once; the file must still be refused.
        const int reader = stdfs::is_fifo(at) ? ::open(at.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        bool done = false;
        switch (c.use) {
            case Use::Create:
            case Use::Replace: {
                auto file = c.use == Use::Create ? opened->create_file("file") : opened->replace_file("file");
                done = file.has_value();
                if (done) {
                    // symlink_status does not follow links, so a link still standing there fails.
                    // Size 0 shows that "earlier" was cut off, and a link count of 1 that the file
                    // is not the victim under its second name.
                    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(at)));
                    EXPECT_EQ(stdfs::file_size(at), 0u);
                    EXPECT_EQ(stdfs::hard_link_count(at), 1u);
                }
                break;
            }
            // Opening a pipe for reading normally waits for a writer, and none comes here: a read
            // that waits would hang the test. The reader opened above does not help, as it is no
            // writer.
            case Use::Read: {
                auto bytes = opened->read_file("file", 1000);
                done = bytes.has_value();
                if (done) {
                    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "earlier");
                }
                break;
            }
        }
        // Kept open until the use is over. Without a reader a non-blocking open for writing fails
        // by itself, and the refusal would prove nothing about the check for pipes.
        if (reader >= 0) ::close(reader);
        EXPECT_EQ(done, c.succeeds);
        // Checked after refusals as well: an open that truncates through the link and only then
        // fails would leave an empty victim.
        EXPECT_EQ(contents(victim), "precious");
    }
}

}  // namespace
