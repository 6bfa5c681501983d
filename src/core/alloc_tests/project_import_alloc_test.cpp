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
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_core/video_metadata.hpp"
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

using motilog::alloc_testing::allocations;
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

// What a facts' document comes to: imported as it is, repaired with one warning, or refused
// with an error that names the fact (the text here).
constexpr std::string_view kAsIs = "as is";
constexpr std::string_view kRepaired = "repaired";

struct FactsRow {
    const char* variant;
    // Without motion data of its own, with the clip's own count and with a claim of ten
    // million frames; then the same with motion data (in the JSON and in the compact forms).
    std::string_view bare_own, bare_claim, motion_own, motion_claim;
};

// What each form of motion data holds, and what every import and export of it must keep.
struct FactsMotion {
    const char* name;
    std::size_t samples, orientations, gravity_vectors;
};

struct Held {
    std::size_t samples = 0, orientations = 0, gravity_vectors = 0;
};

Held held_motion(const vantorix_core::CoreManager& manager) {
    const auto gyro = manager.gyro->read();
    const auto record = gyro->file_metadata->read();
    return {record->raw_imu.size(), record->quaternions.size(),
            record->gravity_vectors ? record->gravity_vectors->size() : 0};
}

vbase::Result<vbase::Json, vantorix_core::CoreError> import_into(vantorix_core::CoreManager& manager,
                                                                 const std::string& text) {
    bool is_preset = false;
    return vantorix_core::project::import_project_file(manager, text, std::nullopt,
                                                       vantorix_core::gyro_source::new_cancel_flag(), is_preset);
}

void expect_holds(const vantorix_core::CoreManager& manager, const FactsMotion& motion, std::string_view after) {
    const Held held = held_motion(manager);
    EXPECT_EQ(held.samples, motion.samples) << after;
    EXPECT_EQ(held.orientations, motion.orientations) << after;
    EXPECT_EQ(held.gravity_vectors, motion.gravity_vectors) << after;
}

// The clip's own count, which no import of its documents may exceed unless it claims ten
// million frames that its rate and duration give; and the frames the zoom may work out, of
// which a clip without motion data has one value for all.
constexpr std::uint64_t kClipFrames = 300;
constexpr std::uint64_t kClaimedFrames = 10'000'000;
// Frames past the motion data's end within a few of its periods, which it still reaches.
constexpr std::uint64_t kReachFrames = 30;

// The import's own warnings: the gyro source says beside them where the motion data spans
// far less than the clip claims.
std::vector<vbase::log::CaptureSink::Entry> import_warnings(const vbase::log::ScopedCapture& capture) {
    std::vector<vbase::log::CaptureSink::Entry> out;
    for (const auto& e : capture.entries()) {
        if (e.target == "vantorix_core::project") out.push_back(e);
    }
    return out;
}

// One facts' document through import, export, the import of that export and its export.
void import_and_export(const std::string& text, std::string_view expected, const FactsMotion& motion,
                       const std::string& video_url) {
    const bool refused = expected != kAsIs && expected != kRepaired;
    vantorix_core::CoreManager first;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    auto imported = import_into(first, text);
    if (refused) {
        EXPECT_FALSE(imported) << "imported";
        if (!imported) {
            const std::string error = imported.error().to_string();
            EXPECT_NE(error.find(expected), std::string::npos) << error;
            EXPECT_TRUE(*first.params->read() == *vantorix_core::CoreManager().params->read());
            EXPECT_EQ(held_motion(first).samples, 0u);
            EXPECT_TRUE(capture.entries().empty());
            return;
        }
    }
    ASSERT_TRUE(imported) << imported.error().to_string();
    const auto problems = import_warnings(capture);
    if (!refused) {
        EXPECT_EQ(problems.size(), expected == kRepaired ? 1u : 0u);
    }
    for (const auto& problem : problems) std::printf("  %s\n", problem.message.substr(0, 240).c_str());
    {
        // A document of no clip (no frames, no motion data) leaves none.
        const auto p = first.params->read();
        if (p->num_frames > 0 || motion.samples > 0) {
            EXPECT_TRUE(vantorix_core::playable_rate(p->fps)) << p->fps;
            EXPECT_GT(p->duration_ms, 0.0);
        }
        EXPECT_TRUE(p->num_frames <= kClipFrames + 1 || p->num_frames == kClaimedFrames) << p->num_frames;
        EXPECT_LE(p->fovs.size(), motion.samples == 0 ? 1 : kClipFrames + kReachFrames);
    }
    expect_holds(first, motion, "the import");

    const auto exported = vantorix_core::project::export_project_data(first);
    ASSERT_TRUE(exported);
    EXPECT_EQ(vbase::Json::parse(*exported)["videofile"], video_url);
    vantorix_core::CoreManager second;
    vbase::log::ScopedCapture again(vbase::log::Level::Warn);
    ASSERT_TRUE(import_into(second, *exported));
    EXPECT_TRUE(import_warnings(again).empty());
    expect_holds(second, motion, "the import of its export");
    const auto exported_again = vantorix_core::project::export_project_data(second);
    ASSERT_TRUE(exported_again);
    EXPECT_TRUE(*exported_again == *exported) << "the second export differs";
}

// A small document that claims ten million frames, or gives a rate or a duration no clip has,
// or leaves one out, through import, export and the import of that export: each refused with
// an error naming the fact before it changes the manager, or imported (repaired with one
// warning where it had to be) with its rate and duration usable and no more frames than its
// clip has, or the ten million its facts agree on, which cost the zoom only the frames its
// motion data reaches (one value for all without motion data); each export holds every sample, orientation and gravity vector the import read and
// the document's video; the second export is the first, byte for byte. All within 64 MiB and
// 16 times the document's bytes, and with the work of a claim of ten million frames that of
// the clip's own count: both are counted, in bytes, blocks allocated and frames zoomed.
TEST_F(ProjectImportAllocation, VideoFactsAreRepairedOrRefusedWithinTheDocumentsBytes) {
    ASSERT_TRUE(made_);
    const std::vector<FactsRow> rows = {
        {"good", kAsIs, kRepaired, kAsIs, kRepaired},
        {"fps_zero", "fps", "fps", kRepaired, "fps"},
        {"fps_negative", "fps", "fps", kRepaired, "fps"},
        {"fps_huge", "fps", "fps", kRepaired, "fps"},
        {"fps_text", "fps", "fps", kRepaired, "fps"},
        {"fps_missing", "fps", "fps", kRepaired, "fps"},
        {"duration_zero", "duration_ms", "duration_ms", kRepaired, kRepaired},
        {"duration_negative", "duration_ms", "duration_ms", kRepaired, kRepaired},
        // Without motion data, the count over the rate.
        {"duration_missing", kAsIs, kAsIs, kRepaired, kRepaired},
        {"rate_and_duration_missing", "duration_ms", "duration_ms", kRepaired, "fps"},
        // Ten million frames over their duration: the work of the frames with motion data.
        {"agreeing", kAsIs, kAsIs, kAsIs, kAsIs},
        // A later key of the same name is the one read.
        {"duplicate_key", "duration_ms", "duration_ms", kRepaired, "fps"},
        // The clip's own count only.
        {"no_video_info", kAsIs, "", "fps", ""},
    };
    const FactsMotion motions[] = {{"bare", 0, 0, 0}, {"json", 300, 100, 0}, {"compact", 500, 100, 50}};
    const auto held = held_bytes();
    const std::string video_url = vantorix_core::filesystem::path_to_url((*folder_ / "clip.mp4").string());
    for (const FactsMotion& motion : motions) {
        for (const FactsRow& row : rows) {
            std::uint64_t blocks[2] = {0, 0};
            for (const bool claim : {false, true}) {
                const bool bare = motion.samples == 0;
                const std::string_view expected =
                    bare ? (claim ? row.bare_claim : row.bare_own) : (claim ? row.motion_claim : row.motion_own);
                if (expected.empty()) continue;
                const std::string name = std::string("facts_") + motion.name + "_" + row.variant + (claim ? "_10m" : "_own");
                SCOPED_TRACE(name);
                const std::string text = read(name + ".vantorix");
                ASSERT_FALSE(text.empty());
                ASSERT_TRUE(held.contains(name));
                const std::uint64_t holds = held.at(name);
                const std::uint64_t before = bytes_held();
                const std::uint64_t allocated = allocations();
                reset_peak();
                import_and_export(text, expected, motion, video_url);
                const std::uint64_t peak = peak_bytes() - before;
                blocks[claim ? 1 : 0] = allocations() - allocated;
                EXPECT_LE(peak, kConstant + kPerByte * holds) << "holds " << holds;
                std::printf("%-44s %-12s peak %10llu  blocks %8llu  holds %8llu\n", name.c_str(),
                            std::string(expected).c_str(), static_cast<unsigned long long>(peak),
                            static_cast<unsigned long long>(blocks[claim ? 1 : 0]), static_cast<unsigned long long>(holds));
                std::fflush(stdout);
            }
            // A claim of ten million frames costs no more than the clip's own count.
            if (blocks[1] != 0) {
                EXPECT_LE(blocks[1], blocks[0] + blocks[0] / 10) << motion.name << " " << row.variant;
            }
        }
    }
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
