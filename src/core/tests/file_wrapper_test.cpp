/*
 * Checks the error texts of FileAccessError and its conversion to IoError, then drives a
 * FileWrapper over a real ten-byte file. The fixture writes that file before a test body and
 * removes it after, so each fixture test starts from the same digits at position 0. Reads, seeks
 * and the inherited stream operations share one position in the file, which makes the order of the
 * steps in the reading test matter. The last two tests capture the log to see the one message a
 * wrapper leaves when it is destroyed.
 */
#include "vantorix_core/filesystem/file_wrapper.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vantorix_core::FileAccessError;
using vantorix_core::FileWrapper;
using vantorix_core::filesystem::Utf8DecodeError;
using motilog::SeekFrom;

TEST(FileAccessError, DisplayTextsAndDebugForms) {
    // Shared by the IOError row of the table and the source check after the loop, so both expect
    // the same message text.
    const motilog::IoError io{motilog::IoErrorKind::PermissionDenied, "open: Permission denied (os error 13)", 13};
    const struct {
        FileAccessError error;
        const char* display;
        const char* debug;
        bool has_source;
    } cases[] = {
        {FileAccessError::InvalidUrl{"file://a b", "InvalidDomainCharacter"},
         "Invalid url (\"file://a b\", InvalidDomainCharacter)", "InvalidUrl((\"file://a b\", InvalidDomainCharacter))",
         false},
        {FileAccessError::NotAFile{"https://x/clip.mp4"}, "Not a file url https://x/clip.mp4",
         "NotAFile(\"https://x/clip.mp4\")", false},
        {FileAccessError::NotAFolder{"file:///x"}, "Not a folder url file:///x", "NotAFolder(\"file:///x\")", false},
        // The display keeps a Windows path as it is; the debug form escapes its backslashes.
        {FileAccessError::NoParent{"C:\\"}, "Path doesn't have a parent C:\\", "NoParent(\"C:\\\\\")", false},
        {FileAccessError::InvalidPath{"a\"b\tc"}, "Invalid path a\"b\tc", "InvalidPath(\"a\\\"b\\tc\")", false},
        {FileAccessError::InvalidFD{-1}, "Invalid file descriptor -1", "InvalidFD(-1)", false},
        {FileAccessError::Unknown{}, "Unknown error", "Unknown", false},
        {FileAccessError::IOError{io},
         "IO error: IoError(PermissionDenied, \"open: Permission denied (os error 13)\", os error 13)",
         "IOError(IoError(PermissionDenied, \"open: Permission denied (os error 13)\", os error 13))", true},
        {FileAccessError::Utf8Error{Utf8DecodeError{3, 1}},
         "String error: Utf8DecodeError { valid_up_to: 3, error_len: Some(1) }",
         "Utf8Error(Utf8DecodeError { valid_up_to: 3, error_len: Some(1) })", true},
        {FileAccessError::Utf8Error{Utf8DecodeError{7, std::nullopt}},
         "String error: Utf8DecodeError { valid_up_to: 7, error_len: None }",
         "Utf8Error(Utf8DecodeError { valid_up_to: 7, error_len: None })", true},
    };
    // The debug text is streamed into the last check because that one compares two booleans, which
    // would not tell which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(c.error.debug_text(), c.debug);
        EXPECT_EQ(c.error.source().has_value(), c.has_source) << c.debug;
    }
    // The source of an IOError is the bare inner message, without the "IO error:" prefix that the
    // display adds.
    EXPECT_EQ(FileAccessError(FileAccessError::IOError{io}).source(), io.message);
    // A known error length selects the "invalid sequence" wording with its byte count, here 2 from
    // index 3; without a length the input ended inside a sequence and the text says "incomplete".
    EXPECT_EQ(FileAccessError(FileAccessError::Utf8Error{Utf8DecodeError{3, 2}}).source(),
              "invalid UTF-8 sequence of 2 bytes from index 3");
    EXPECT_EQ(FileAccessError(FileAccessError::Utf8Error{Utf8DecodeError{7, std::nullopt}}).source(),
              "incomplete UTF-8 byte sequence from index 7");
}

TEST(FileAccessError, CarriedToAStreamReaderAsAnIoError) {
    const FileAccessError not_a_file = FileAccessError::NotAFile{"https://x"};
    const motilog::IoError plain = not_a_file.to_io_error();
    EXPECT_EQ(plain.kind, motilog::IoErrorKind::Other);
    EXPECT_EQ(plain.message, "Not a file url https://x");
    EXPECT_FALSE(plain.os_code);

    // The inner kind is NotFound, yet the converted error reports Other: the kind is flattened,
    // while the message and the OS code come through. A caller that needs the cause must look at
    // os_code.
    const FileAccessError os = FileAccessError::IOError{{motilog::IoErrorKind::NotFound, "gone", ENOENT}};
    const motilog::IoError wrapped = os.to_io_error();
    EXPECT_EQ(wrapped.kind, motilog::IoErrorKind::Other);
    EXPECT_EQ(wrapped.message, os.to_string());
    EXPECT_EQ(wrapped.os_code, ENOENT);
}

class FileWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name is part of the path, so the tests of this fixture do not
        // overwrite or delete each other's file.
        path_ = ::testing::TempDir() + "/file_wrapper_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        // The stream is a temporary and is destroyed at the end of this statement, which flushes
        // and closes the file before the test opens it.
        std::ofstream(path_, std::ios::binary) << "0123456789";
    }
    // googletest calls this also after a failed ASSERT in the body, so the file does not stay
    // behind.
    void TearDown() override { std::remove(path_.c_str()); }

    std::string path_;
};

TEST_F(FileWrapperTest, ReadsAndSeeksAsAStream) {
    auto opened = FileWrapper::open(path_, "file://" + path_);
    ASSERT_TRUE(opened) << opened.error().debug_text();
    FileWrapper file = std::move(opened).value();
    EXPECT_TRUE(file.has_file());
    EXPECT_EQ(file.size(), 10u);
    EXPECT_EQ(file.url(), "file://" + path_);

    // The position runs 0, 4 after the read, 6 after the relative seek, then 10 after the second
    // read, which is the end of the file.
    std::vector<std::uint8_t> buffer(4);
    ASSERT_EQ(*file.read(buffer), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
    EXPECT_EQ(*file.seek(SeekFrom::current(2)), 6u);
    ASSERT_EQ(*file.read(buffer), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "6789");
    // At the end a read gives 0 and the wrapper stays usable.
    EXPECT_EQ(*file.read(buffer), 0u);
    EXPECT_EQ(*file.seek(SeekFrom::end(0)), file.size());
    EXPECT_EQ(*file.seek(SeekFrom::end(-3)), 7u);
    // Three bytes are left from position 7, so the read is short and fills just part of the
    // four-byte buffer; buffer[3] is not part of the result.
    ASSERT_EQ(*file.read(buffer), 3u);
    EXPECT_EQ(buffer[2], '9');
    // From position 10 this would land at -90, before the start, and must give an error instead of
    // a clamped position.
    EXPECT_FALSE(file.seek(SeekFrom::current(-100)));

    // The stream interface's own operations work through it.
    motilog::SeekableStream& stream = file;
    // Reading to the end starts at the current position, so without the rewind the ten digits
    // would not all come back.
    ASSERT_TRUE(stream.rewind());
    std::vector<std::uint8_t> all;
    ASSERT_TRUE(stream.read_to_end(all));
    EXPECT_EQ(std::string(all.begin(), all.end()), "0123456789");
}

TEST_F(FileWrapperTest, OpeningFailures) {
    const auto missing = FileWrapper::open(path_ + ".missing", "x");
    ASSERT_FALSE(missing);
    const auto* io = std::get_if<FileAccessError::IOError>(&missing.error().value);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, motilog::IoErrorKind::NotFound);
    EXPECT_EQ(io->error.os_code, ENOENT);

    // A folder is refused when it is opened, not at the first read. The check stops at the IOError
    // alternative and leaves its kind and code open.
    const auto folder = FileWrapper::open(::testing::TempDir(), "x");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(std::holds_alternative<FileAccessError::IOError>(folder.error().value));
}

TEST_F(FileWrapperTest, WithoutAFileEveryAccessFails) {
    // Declared outside the inner block so that the capture is still running when the wrapper is
    // destroyed at the block's end.
    vbase::log::ScopedCapture capture;
    {
        FileWrapper empty(vbase::platform::File{}, "file:///nothing", 0);
        std::vector<std::uint8_t> buffer(4);
        const auto read = empty.read(buffer);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, motilog::IoErrorKind::Other);
        const auto seek = empty.seek(SeekFrom::start(0));
        ASSERT_FALSE(seek);
        EXPECT_EQ(seek.error().kind, motilog::IoErrorKind::Other);
        EXPECT_FALSE(empty.has_file());
    }
    // A wrapper without a file still logs its drop, with the url it was given.
    const auto drops = capture.find("FileWrapper::drop");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].message, "FileWrapper::drop file:///nothing");
}

TEST_F(FileWrapperTest, DroppingLogsOnceWhateverTheMoves) {
    vbase::log::ScopedCapture capture;
    {
        // The url differs from the path on purpose of the check below: the logged text is the url,
        // with its backslashes unescaped.
        FileWrapper first = std::move(FileWrapper::open(path_, "C:\\clips\\a.mp4")).value();
        FileWrapper second = std::move(first);
        auto boxed = std::make_unique<FileWrapper>(std::move(second));
        // Two moved-from wrappers exist by now, and neither the moves nor the destroyed temporary
        // may have logged.
        EXPECT_TRUE(capture.find("FileWrapper::drop").empty());
        boxed.reset();
        const auto drops = capture.find("FileWrapper::drop");
        ASSERT_EQ(drops.size(), 1u);
        EXPECT_EQ(drops[0].message, "FileWrapper::drop C:\\clips\\a.mp4");
        EXPECT_EQ(drops[0].level, vbase::log::Level::Debug);
        EXPECT_EQ(drops[0].target, "vantorix_core::filesystem");
    }
    // The moved-from wrappers first and second are destroyed at the end of the block and must add
    // nothing to the one message.
    EXPECT_EQ(capture.find("FileWrapper::drop").size(), 1u);
}

}  // namespace
