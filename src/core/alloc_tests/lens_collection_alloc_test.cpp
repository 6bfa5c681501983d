// Lens profile collections of real profiles, written by cbor2 and gzip (make_doubled_inputs.py),
// through the database's load under the counting operator new of this binary: one of thirty
// and one of a hundred thousand profiles (ten thousand: the doubling test's row), and ones whose
// profiles list compatible settings, load whole and in silence within their bound; one past
// what a collection may take is refused with one warning that names it and the limit, and the
// next collection loads in its place.
#include "alloc_bound.hpp"
#include "counting_allocator.hpp"
#include "vantorix_core/lens_profile_database.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace counting = motilog::alloc_testing;
using vantorix_core::alloc_testing::kConstant;
using vantorix_core::alloc_testing::kPerByte;

class LensCollection : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vantorix-lens-collections-" + std::to_string(vbase::random_u64()));
        fs::create_directories(profiles());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    fs::path profiles() const { return folder_ / "data" / "lens_profiles"; }

    // The collection `name` of make_doubled_inputs.py at `scale`, alone in the profile
    // directory as "collection.cbor.gz"; and for a real one the profiles it makes.
    fs::path write(const std::string& name, int scale, std::size_t* made = nullptr) const {
        const fs::path out = folder_ / std::to_string(scale);
        const std::string command = "/usr/bin/python3 " VANTORIX_CORE_ALLOC_TEST_DIR "/make_doubled_inputs.py " +
                                    out.string() + " " + std::to_string(scale) + " " + name;
        if (std::system(command.c_str()) != 0) return {};
        if (made) {
            std::ifstream count(out / (name + ".profiles"));
            if (!(count >> *made)) return {};
        }
        const fs::path collection = profiles() / "collection.cbor.gz";
        fs::rename(out / (name + ".cbor.gz"), collection);
        return collection;
    }

    fs::path folder_;
};

struct Load {
    std::size_t profiles = 0;
    std::uint64_t peak = 0;
    std::vector<vbase::log::CaptureSink::Entry> problems;
    bool builtin_loaded = false;
};

// The collection in the profile directory, with a built-in collection of one profile behind it.
Load load_all(const fs::path& directory) {
    static const std::vector<std::uint8_t> builtin = [] {
        const auto bytes = vantorix_core::LensProfileDatabase::builtin_collection();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }();
    Load out;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const std::uint64_t before = counting::bytes_held();
    counting::reset_peak();
    {
        vantorix_core::LensProfileDatabase database;
        database.load_all_from(directory.string(), builtin);
        out.profiles = database.size();
        out.builtin_loaded = database.get("vantorix-syntheticactioncamera-wide-3840x2160@30000") != nullptr;
    }
    out.peak = counting::peak_bytes() - before;
    out.problems = capture.entries();
    return out;
}

// Real profiles, and real profiles of which 3 in 10 list five compatible settings or 1 in 10
// two, each setting a profile of its own: all load whole and in silence, the plain ones within
// 64 MiB and 16 times their bytes, those with settings, whose few bytes make whole profiles,
// within 64 MiB and 32 times them. Before, thirty thousand profiles with settings were refused
// whole ("its profiles take more than ..."), under their bound.
TEST_F(LensCollection, RealProfilesLoadWholeWithinTheirBound) {
    const struct {
        const char* name;
        int scale;
        std::uint64_t per_byte;
    } rows[] = {
#ifdef VANTORIX_SANITIZED
        {"collection_real_profiles", 1, kPerByte},
        {"collection_real_profiles", 3, kPerByte},
        {"collection_real_compatible_settings", 1, 2 * kPerByte},
#else
        {"collection_real_profiles", 3, kPerByte},
        {"collection_real_profiles", 10, kPerByte},
        {"collection_real_compatible_settings", 3, 2 * kPerByte},
#endif
        {"collection_real_few_compatible_settings", 1, 2 * kPerByte},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " x" + std::to_string(row.scale));
        std::size_t count = 0;
        const fs::path collection = write(row.name, row.scale, &count);
        ASSERT_FALSE(collection.empty()) << "the collection was not written";
        const std::uint64_t bytes = fs::file_size(collection);
        const Load load = load_all(profiles());
        EXPECT_EQ(load.profiles, count);
        EXPECT_FALSE(load.builtin_loaded);
        EXPECT_TRUE(load.problems.empty()) << load.problems.front().message;
        EXPECT_LE(load.peak, kConstant + row.per_byte * bytes) << "file bytes " << bytes;
        std::printf("%s x%d: %zu profiles  file %llu bytes  peak %llu bytes (%.1f a file byte)\n", row.name, row.scale,
                    count, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(load.peak),
                    static_cast<double>(load.peak) / static_cast<double>(bytes));
    }
}

// Past what it may take as it inflates (an entry of 120 MiB of nulls, in 122 KB) or in the
// profiles it adds (100,000 entries, each a whole default profile of a kilobyte, in 220 KB).
TEST_F(LensCollection, OnePastItsLimitIsRefusedNamingItAndTheLimit) {
    const struct {
        const char* name;
        const char* said;
    } rows[] = {
        {"collection_nulls_entry", "it inflates to more than "},
        {"collection_tiny_profiles", "its profiles take more than the "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path collection = write(row.name, 1);
        ASSERT_FALSE(collection.empty()) << "the collection was not written";
        const std::uint64_t bytes = fs::file_size(collection);
        const Load load = load_all(profiles());
        EXPECT_TRUE(load.builtin_loaded);
        ASSERT_EQ(load.problems.size(), 1u);
        const std::string& message = load.problems[0].message;
        EXPECT_EQ(load.problems[0].level, vbase::log::Level::Warn);
        const std::string limit = std::to_string((56ULL << 20) + 15 * bytes);
        EXPECT_TRUE(message.starts_with("Lens profile collection " + collection.string() + " is not loaded: " +
                                        row.said + limit + " bytes"))
            << message;
        EXPECT_NE(message.find("a collection of " + std::to_string(bytes) + " bytes"), std::string::npos) << message;
        EXPECT_LE(load.peak, kConstant + kPerByte * bytes) << "file bytes " << bytes;
    }
}

}  // namespace
