/*
 * Pins the texts a CoreError gives and the chain of causes behind it. A table holds the display
 * and debug form of the variant's alternatives, and two smaller tests cover the pretty form and a
 * file that cannot be opened. That last test follows one failure through its layers: an I/O error
 * inside a file access error inside a core error. The tests share no state, and the texts are
 * compared exactly, so a changed word, quote or bracket fails here.
 */
#include "vantorix_core/core_error.hpp"
#include "vantorix_core/filesystem/file_wrapper.hpp"
#include "vbase/result.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using vantorix_core::CoreError;
using vantorix_core::FileAccessError;
using vantorix_core::FileWrapper;
using vantorix_core::lens_profile::JsonError;
using vantorix_core::lens_profile::TextPosition;

// The last rows pass a bare JsonError, FileAccessError or IoError, so building the table also
// exercises their implicit conversion into CoreError.
TEST(CoreError, DisplayTextsAndDebugForms) {
    const motilog::IoError io{motilog::IoErrorKind::NotFound, "open: No such file or directory (os error 2)", 2};
    const struct {
        CoreError error;
        const char* display;
        const char* debug;
        bool has_cause;
    } cases[] = {
        {CoreError::NoStabilizationData{-5},
         "No stabilization data at -5. Make sure you called `ensure_ready_for_processing`", "NoStabilizationData(-5)",
         false},
        {CoreError::BufferTooSmall{}, "Buffer too small", "BufferTooSmall", false},
        {CoreError::SizeTooSmall{}, "Size too small", "SizeTooSmall", false},
        // One more parenthesis opens than closes, as it always has.
        {CoreError::SizeMismatch{{1920, 1080}, {3840, 2160}}, "Size mismatch ((1920, 1080) != ((3840, 2160))",
         "SizeMismatch((1920, 1080), (3840, 2160))", false},
        {CoreError::InvalidStride{100, 400}, "Invalid stride: 100 must be greater than width (400)",
         "InvalidStride(100, 400)", false},
        {CoreError::InvalidStride{-1, -2147483647 - 1}, "Invalid stride: -1 must be greater than width (-2147483648)",
         "InvalidStride(-1, -2147483648)", false},
        {CoreError::InputBufferEmpty{}, "Input buffer is empty", "InputBufferEmpty", false},
        {CoreError::OutputBufferEmpty{}, "Output buffer is empty", "OutputBufferEmpty", false},
        {CoreError::NoCachedWgpuInstance{"key \"7\"\n"}, "Failed to find cached wgpu in process_pixels. Key: key \"7\"\n",
         "NoCachedWgpuInstance(\"key \\\"7\\\"\\n\")", false},
        {CoreError::UnsupportedFormat{"C:\\clip.avi"}, "Unsupported file format C:\\clip.avi",
         "UnsupportedFormat(\"C:\\\\clip.avi\")", false},
        {CoreError::InvalidData{}, "Invalid data", "InvalidData", false},
        // The wrapped errors show their debug forms, without a colon after the prefix.
        {JsonError{"expected value", TextPosition{3, 14}},
         "JSON error JsonError { message: \"expected value\", line: 3, column: 14 }",
         "JSONError(JsonError { message: \"expected value\", line: 3, column: 14 })", true},
        {FileAccessError{FileAccessError::NotAFile{"C:\\clip.mp4"}}, "Filesystem error NotAFile(\"C:\\\\clip.mp4\")",
         "FilesystemError(NotAFile(\"C:\\\\clip.mp4\"))", true},
        {io, "IO error IoError(NotFound, \"open: No such file or directory (os error 2)\", os error 2)",
         "IOError(IoError(NotFound, \"open: No such file or directory (os error 2)\", os error 2))", true},
        {CoreError::Unknown{}, "Unknown error", "Unknown", false},
    };
    // Stops the build when an alternative is added or removed, so the table is extended along with
    // it. Fifteen rows cover the 14 alternatives because InvalidStride appears twice, the second
    // time with the smallest 32-bit value.
    static_assert(std::variant_size_v<CoreError::Variant> == 14);
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(c.error.debug_text(), c.debug);
        // Only the alternatives that wrap another error have a source: JSON, filesystem and I/O.
        EXPECT_EQ(c.error.source().has_value(), c.has_cause) << c.debug;
    }
    // Without a position, line and column are left out of the debug form entirely.
    EXPECT_EQ(CoreError(JsonError{"trailing characters", std::nullopt}).to_string(),
              "JSON error JsonError { message: \"trailing characters\" }");
}

// Each field gets its own line with four spaces of indent and a trailing comma; an alternative
// without fields stays a bare name.
TEST(CoreError, PrettyDebugFormHasOneValuePerLine) {
    EXPECT_EQ(CoreError(CoreError::SizeMismatch{{1920, 1080}, {3840, 2160}}).pretty_debug_text(),
              "SizeMismatch(\n    (1920, 1080),\n    (3840, 2160),\n)");
    EXPECT_EQ(CoreError(CoreError::InvalidData{}).pretty_debug_text(), "InvalidData");
}

// When the open fails, VTRY returns at once with its error converted into CoreError; that
// conversion is what the next test examines.
vbase::Result<std::uint64_t, CoreError> size_of(const std::string& path) {
    VTRY(FileWrapper file, FileWrapper::open(path, "file://" + path));
    return file.size();
}

// The parent folder is missing too, so the open fails with ENOENT.
TEST(CoreError, FileErrorOfAMissingFileKeepsItsChain) {
    const std::string path = ::testing::TempDir() + "/no such folder/clip.mp4";
    const auto result = size_of(path);
    ASSERT_FALSE(result);
    const CoreError& error = result.error();
    const auto* wrapped = std::get_if<CoreError::FilesystemError>(&error.value);
    // get_if gives null for any other alternative, so the assertion has to come before the pointer
    // is used.
    ASSERT_NE(wrapped, nullptr) << error.debug_text();
    const auto* io = std::get_if<FileAccessError::IOError>(&wrapped->error.value);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, motilog::IoErrorKind::NotFound);
    EXPECT_EQ(io->error.os_code, ENOENT);

    // The display shows the wrapped error's debug form, never its display text.
    const std::string display = error.to_string();
    EXPECT_EQ(display, "Filesystem error IOError(" + io->error.debug_text() + ")");
    EXPECT_EQ(display.find("IO error: "), std::string::npos);

    // Caused by: the file access error, then its I/O error.
    const std::vector<std::string> causes = error.causes();
    // The chain leaves out the error itself: three nested layers give two causes.
    ASSERT_EQ(causes.size(), 2u);
    EXPECT_EQ(causes[0], "IO error: " + io->error.debug_text());
    EXPECT_EQ(causes[1], io->error.message);
    EXPECT_EQ(vbase::display_error_chain(display, causes),
              display + "\nCaused by:\n    " + causes[0] + "\n    " + causes[1]);

    // An error that wraps nothing has no causes, and a JSON error adds just its message.
    EXPECT_TRUE(CoreError(CoreError::InvalidData{}).causes().empty());
    EXPECT_EQ(CoreError(JsonError{"eof", std::nullopt}).causes(), std::vector<std::string>{"eof"});
}

}  // namespace
