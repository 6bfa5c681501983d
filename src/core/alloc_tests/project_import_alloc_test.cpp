// The project import and the lens profile reader over hostile documents, under the counting operator new of this binary:
// the peak of the bytes held while a document is imported into a fresh manager, the result
// included, stays within 64 MiB and 16 times the bytes the document holds (its text, and
// what its compact texts inflate to where they fit the inflate cap, as a compressed file
// counts its content); a lens profile's peak while it is read, its derived profiles made,
// within 64 MiB and 16 times its text. The documents are written by a Python script with
// encoders that share no code with the reader.
#include "counting_allocator.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/lens_profile_database.hpp"
#include "vantorix_core/project/import.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using motilog::alloc_testing::bytes_held;
using motilog::alloc_testing::peak_bytes;
using motilog::alloc_testing::reset_peak;

constexpr std::uint64_t kConstant = 64ULL << 20;
constexpr std::uint64_t kPerByte = 16;

struct HostileProject {
    const char* name;
    bool imports;  // false: the import refuses the document with an error
};

// The interpreter of the Debian packages, which is where python3-cbor2 lives.
constexpr const char* kPython = "/usr/bin/python3";

class ProjectImportAllocation : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("vantorix-hostile-projects-" + std::to_string(vbase::random_u64())));
        const std::string command = std::string(kPython) + " " VANTORIX_CORE_ALLOC_TEST_DIR "/make_hostile_projects.py " +
                                    folder_->string();
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(*folder_, ec);
        delete folder_;
        folder_ = nullptr;
    }

    static std::string read(const std::string& file) {
        std::ifstream in(*folder_ / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The bytes each document holds, as the script counts them.
    static std::map<std::string, std::uint64_t> held_bytes() {
        std::map<std::string, std::uint64_t> held;
        std::ifstream in(*folder_ / "held_bytes.txt");
        std::string name;
        std::uint64_t bytes = 0;
        while (in >> name >> bytes) held[name] = bytes;
        return held;
    }

    static inline std::filesystem::path* folder_ = nullptr;
    static inline bool made_ = false;
};

TEST_F(ProjectImportAllocation, PeakAllocationWithinTheDocumentsBytes) {
    ASSERT_TRUE(made_);
    const std::vector<HostileProject> cases = {
        {"metadata_zlib_bomb", true},
        {"raw_imu_zlib_bomb", true},
        {"compact_tiny_samples", true},
        {"compact_tiny_quaternions", true},
        {"metadata_tiny_samples", true},
        {"metadata_array_length_2e64", true},
        {"metadata_string_length_4g", true},
        {"metadata_map_length_2e32", true},
        {"metadata_deep_nesting", true},
        {"long_base91_text", true},
        {"long_base91_stored_samples", true},
        {"json_tiny_samples", true},
        {"json_tiny_quaternions", true},
        {"json_many_offsets", true},
        {"json_many_empty_objects", true},
        {"json_many_empty_arrays", true},
        {"json_deep_nesting", false},
    };
    // Skipped members and failed loads are logged once each: no log of them here.
    const auto level = vbase::log::max_level();
    vbase::log::set_max_level(vbase::log::Level::Off);
    const auto held = held_bytes();
    for (const HostileProject& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const std::string text = read(std::string(hostile.name) + ".vantorix");
        ASSERT_FALSE(text.empty());
        ASSERT_TRUE(held.contains(hostile.name));
        const std::uint64_t holds = held.at(hostile.name);
        vantorix_core::CoreManager manager;
        const std::uint64_t before = bytes_held();
        reset_peak();
        {
            bool is_preset = false;
            const auto imported = vantorix_core::project::import_project_file(
                manager, text, std::nullopt, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
            EXPECT_EQ(imported.has_value(), hostile.imports)
                << (imported ? std::string("imported") : imported.error().to_string());
        }
        const std::uint64_t peak = peak_bytes() - before;
        EXPECT_LE(peak, kConstant + kPerByte * holds) << "holds " << holds;
        std::printf("%-28s peak %12llu  bytes %10zu  holds %10llu\n", hostile.name,
                    static_cast<unsigned long long>(peak), text.size(), static_cast<unsigned long long>(holds));
        std::fflush(stdout);
    }
    vbase::log::set_max_level(level);
}

TEST_F(ProjectImportAllocation, LensProfilePeakAllocationWithinTheProfilesBytes) {
    ASSERT_TRUE(made_);
    const auto level = vbase::log::max_level();
    vbase::log::set_max_level(vbase::log::Level::Off);
    const vantorix_core::LensProfileDatabase database;
    for (const char* name : {"lens_many_members", "lens_long_coefficients", "lens_many_compatible_settings",
                             "lens_many_interpolations", "lens_deep_nesting"}) {
        SCOPED_TRACE(name);
        const std::string text = read(std::string(name) + ".json");
        ASSERT_FALSE(text.empty());
        const std::uint64_t before = bytes_held();
        reset_peak();
        {
            // A profile that is not one is an error. One that is expands as the database
            // expands a profile file: its settings, then each one's interpolations, on one
            // budget.
            auto profile = vantorix_core::lens_profile::LensProfile::load_from_json(text);
            if (profile) {
                vantorix_core::lens_profile::DerivedProfileBudget budget(*profile);
                auto variants = profile->expand_compatible_settings(&budget);
                for (auto& variant : variants) variant.resolve_interpolations(database, &budget);
                EXPECT_FALSE(variants.empty());
            }
        }
        const std::uint64_t peak = peak_bytes() - before;
        EXPECT_LE(peak, kConstant + kPerByte * text.size()) << "bytes " << text.size();
        std::printf("%-30s peak %12llu  bytes %10zu\n", name, static_cast<unsigned long long>(peak), text.size());
        std::fflush(stdout);
    }
    vbase::log::set_max_level(level);
}

}  // namespace
