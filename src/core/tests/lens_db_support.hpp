/*
 * Gives each test a directory tree of its own, ways to fill it, and helpers that work out what the
 * database should hold or log. A test creates a `ProfileDir`, writes texts or copied collections
 * into it, and loads from its root; the paths returned while writing are the strings it later
 * expects as keys. Where the winner depends on the order of the walk, the test repeats the walk
 * and asks which entry came first. The free functions share no state.
 */
#pragma once
// Fixtures of the lens database tests: a temporary profile directory, small profile texts,
// and the collections of tests/data/lens_db (made by make_collections.py there).
#include "vantorix_core/lens_profile_database.hpp"
#include "vbase/log.hpp"
#include "vbase/platform/folder.hpp"
#include "vbase/random.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lens_db_test {

namespace stdfs = std::filesystem;
using vantorix_core::LensProfile;
using vantorix_core::LensProfileDatabase;
using vantorix_core::ProfileSource;

// The profile directory sits one level below a randomly named folder, so a test can also place
// entries beside it, as in "../elsewhere", and have them removed with the object.
class ProfileDir {
public:
    ProfileDir()
        : root_((stdfs::temp_directory_path() / ("vantorix-lensdb-" + std::to_string(vbase::random_u64())) /
                 "lens_profiles")
                    .string()) {
        stdfs::create_directories(root_);
    }
    ~ProfileDir() {
        // The overload with an error code reports failures there instead of throwing a filesystem
        // error, which would end the process if it left a destructor.
        std::error_code ignored;
        stdfs::remove_all(stdfs::path(root_).parent_path(), ignored);
    }
    // The full path of an entry, as the database keys it.
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string file(const std::string& relative, const std::string& contents) const {
        stdfs::create_directories(stdfs::path(path(relative)).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // written out before a test loads the file.
        std::ofstream(path(relative), std::ios::binary) << contents;
        return path(relative);
    }
    std::string copy_collection(const std::string& fixture, const std::string& relative) const;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// A fixture that cannot be opened fails the test but does not stop it; the result is then empty.
inline std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
    std::ifstream in(std::string(VANTORIX_TEST_DATA_DIR) + "/lens_db/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ProfileDir::copy_collection(const std::string& fixture, const std::string& relative) const {
    const auto bytes = fixture_bytes(fixture);
    return file(relative, std::string(bytes.begin(), bytes.end()));
}

// A small valid profile text; `extra` adds members (with a leading comma).
inline std::string profile_json(const std::string& identifier, unsigned w = 4, unsigned h = 3,
                                const std::string& extra = "") {
    // Doubled braces stand for single ones in the output. An empty identifier still writes the
    // member, as "". Tests rely on the line breaks and columns of this text for error positions.
    return fmt::format(R"({{"name": "P {0}", "identifier": "{0}", "calib_dimension": {{"w": {1}, "h": {2}}},
        "fisheye_params": {{"camera_matrix": [[2.5, 0, 2], [0, 2.5, 1.5], [0, 0, 1]],
        "distortion_coeffs": [0.1, 0.2]}}{3}}})",
                       identifier, w, h, extra);
}

inline std::string crc32_hex(std::string_view text) {
    return fmt::format("{:08x}",
                       crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The paths below `root` in the order the tree walk meets them.
inline std::vector<std::string> walk_order(const std::string& root) {
    std::vector<std::string> out;
    // The kind is ignored, so folders are listed along with files.
    vbase::platform::walk_folder_tree(root,
                                      [&](const std::string& p, vbase::platform::EntryKind) { out.push_back(p); });
    return out;
}

// A path missing from the order is reported as a failure, since its iterator would otherwise
// compare as the last entry.
inline bool walked_before(const std::vector<std::string>& order, const std::string& a, const std::string& b) {
    const auto ia = std::find(order.begin(), order.end(), a);
    const auto ib = std::find(order.begin(), order.end(), b);
    EXPECT_NE(ia, order.end()) << a;
    EXPECT_NE(ib, order.end()) << b;
    return ia < ib;
}

// Messages at warning level and above.
inline std::vector<vbase::log::CaptureSink::Entry> problems(const vbase::log::ScopedCapture& capture) {
    std::vector<vbase::log::CaptureSink::Entry> out;
    // More severe levels have smaller values, hence `<=`.
    for (auto& e : capture.entries())
        if (e.level <= vbase::log::Level::Warn) out.push_back(e);
    return out;
}

inline std::string messages(const std::vector<vbase::log::CaptureSink::Entry>& entries) {
    std::string out;
    for (const auto& e : entries) out += "\n  " + e.message;
    return out;
}

}  // namespace lens_db_test
