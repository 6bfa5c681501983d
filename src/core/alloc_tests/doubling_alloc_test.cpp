// Lens profile collections through the database's load, and project documents through the
// import (and the export after it, for those that carry offsets and keyframes), written by a
// Python script at a scale and at twice it, under the counting operator new of this binary:
// the peak of the bytes held stays within 64 MiB and 16 times the bytes of the file (the
// collection's gzip bytes, the document's text), the warnings and errors stay a few, and the
// doubled file takes at most 3 times the processor time. After a first run of the larger
// file, which leaves the allocator holding what both need, the two scales run in turns, five
// pairs of them, and the middle one of the pairs' ratios counts, so that a pair that a busy
// machine slowed on one side only does not. A sanitizer's build, whose times say little of
// the code's, runs one pair for the bounds alone. A linear load's middle ratio has been seen
// from 2.0 to 2.4 on shared machines (the maps' inserts add a logarithm, the larger file misses
// the caches more), with single pairs up to 3.0; a quadratic one's is 3.9 to 4.5, so the bound
// lies between them rather than close above 2.
#include "alloc_bound.hpp"
#include "counting_allocator.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/lens_profile_database.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/project/import.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using motilog::alloc_testing::bytes_held;
using motilog::alloc_testing::peak_bytes;
using motilog::alloc_testing::reset_peak;
using vantorix_core::alloc_testing::kConstant;
using vantorix_core::alloc_testing::kPerByte;

constexpr double kDoubling = 3.0;
#ifdef VANTORIX_SANITIZED
constexpr int kRuns = 1;
#else
constexpr int kRuns = 5;
#endif
// The largest block the allocator may take from its heap rather than map on its own.
constexpr int kLargestHeapBlock = 32 << 20;
// Below this a time is too short to tell a rate from.
constexpr double kShortestSeconds = 0.005;

enum class Through { DatabaseLoad, Import, ImportAndExport };

struct Row {
    const char* name;
    Through through;
    std::size_t problems;  // warnings and errors logged at most
};

// The rows by name in the tests' listings.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What one load did.
struct Measured {
    std::uint64_t peak = 0;      // bytes held at most, beyond those held before
    std::uint64_t retained = 0;  // bytes still held after it (the database or the manager)
    double seconds = 0.0;        // processor time of the process, every thread's
    std::size_t problems = 0;
};

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Doubling : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        folder_ = new fs::path(fs::temp_directory_path() / ("vantorix-doubled-" + std::to_string(vbase::random_u64())));
        // The allocator keeps the memory it has, so that no run pays the system again for the
        // pages that a larger run before it gave back: the times compare the loads alone.
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
        folder_ = nullptr;
    }

    // Writes the row's inputs at both scales; each row is a process of its own under ctest.
    static bool write_inputs(const Row& row) {
        for (const int scale : {1, 2}) {
            const std::string command = "/usr/bin/python3 " VANTORIX_CORE_ALLOC_TEST_DIR "/make_doubled_inputs.py " +
                                        (*folder_ / std::to_string(scale)).string() + " " + std::to_string(scale) +
                                        " " + row.name;
            if (std::system(command.c_str()) != 0 || !fs::exists(input(row, scale))) return false;
        }
        return true;
    }

    static fs::path input(const Row& row, int scale) {
        return *folder_ / std::to_string(scale) /
               (std::string(row.name) + (row.through == Through::DatabaseLoad ? ".cbor.gz" : ".vantorix"));
    }

    // Runs `load` with its warnings and errors captured, its peak and its processor time
    // counted, and what stays held after it.
    template <typename Load>
    static Measured measure(Load&& load) {
        Measured out;
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const std::uint64_t before = bytes_held();
        reset_peak();
        const double start = cpu_seconds();
        load();
        out.seconds = cpu_seconds() - start;
        out.peak = peak_bytes() - before;
        const std::uint64_t after = bytes_held();
        out.retained = after > before ? after - before : 0;
        out.problems = capture.entries().size();
        return out;
    }

    // The collection alone in a profile directory of a data directory, as a user keeps it.
    static Measured load_collection(const fs::path& collection) {
        const fs::path profiles = *folder_ / "data" / "lens_profiles";
        fs::create_directories(profiles);
        fs::copy_file(collection, profiles / "collection.cbor.gz", fs::copy_options::overwrite_existing);
        vantorix_core::LensProfileDatabase database;
        return measure([&] {
            database.load_all_from(profiles.string(), vantorix_core::LensProfileDatabase::builtin_collection());
        });
    }

    static Measured load_project(const std::string& text, bool exported) {
        vantorix_core::CoreManager manager;
        return measure([&] {
            {
                bool is_preset = false;
                const auto imported = vantorix_core::project::import_project_file(
                    manager, text, std::nullopt, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
                EXPECT_TRUE(imported) << imported.error().to_string();
            }
            // As the plug-in exports a manager it has built, the document it was built from gone.
            if (exported) {
                const auto written = vantorix_core::project::export_project_data(manager);
                EXPECT_TRUE(written) << written.error().to_string();
            }
        });
    }

    static Measured load(const Row& row, const fs::path& file) {
        if (row.through == Through::DatabaseLoad) return load_collection(file);
        return load_project(read(file), row.through == Through::ImportAndExport);
    }

    static inline fs::path* folder_ = nullptr;
};

TEST_P(Doubling, WithinTheFilesBytesAndLinear) {
    const Row& row = GetParam();
    ASSERT_TRUE(write_inputs(row)) << "the inputs were not written";
    std::vector<double> ratios;
    double seconds[2] = {0.0, 0.0};
    if (kRuns > 1) (void)load(row, input(row, 2));
    for (int run = 0; run < kRuns; ++run) {
        for (const int scale : {1, 2}) {
            const fs::path file = input(row, scale);
            const std::uint64_t bytes = fs::file_size(file);
            const Measured m = load(row, file);
            seconds[scale - 1] = m.seconds;
            if (run > 0) continue;
            EXPECT_LE(m.peak, kConstant + kPerByte * bytes) << "scale " << scale << ", file bytes " << bytes;
            // A database keeps what it loaded for as long as its manager lives, and every
            // manager that finds none loaded to borrow loads its own.
            if (row.through == Through::DatabaseLoad) {
                EXPECT_LE(m.retained, (kConstant + kPerByte * bytes) / 2) << "scale " << scale;
            }
            EXPECT_LE(m.problems, row.problems) << "scale " << scale;
            std::printf("%-36s x%d peak %11llu  retained %10llu  bytes %9llu  problems %zu\n", row.name, scale,
                        static_cast<unsigned long long>(m.peak), static_cast<unsigned long long>(m.retained),
                        static_cast<unsigned long long>(bytes), m.problems);
        }
        std::printf("%-36s %.4f s, doubled %.4f s\n", row.name, seconds[0], seconds[1]);
        if (seconds[1] >= kShortestSeconds) ratios.push_back(seconds[1] / std::max(seconds[0], 1e-9));
    }
    std::fflush(stdout);
    if (kRuns == 1 || ratios.size() < static_cast<std::size_t>(kRuns)) return;
    std::sort(ratios.begin(), ratios.end());
    EXPECT_LE(ratios[ratios.size() / 2], kDoubling) << "the middle ratio of " << kRuns << " pairs";
}

// Each collection loads whole or is refused for its size with one warning, and reports what
// it could not use once, whatever the count.
INSTANTIATE_TEST_SUITE_P(
    Rows, Doubling,
    testing::Values(Row{"collection_nulls_entry", Through::DatabaseLoad, 1},
                    Row{"collection_tiny_entries", Through::DatabaseLoad, 1},
                    Row{"collection_tiny_unreadable_entries", Through::DatabaseLoad, 1},
                    Row{"collection_tiny_duplicates", Through::DatabaseLoad, 1},
                    Row{"collection_tiny_profiles", Through::DatabaseLoad, 1},
                    Row{"collection_compatible_settings", Through::DatabaseLoad, 1},
                    Row{"collection_real_profiles", Through::DatabaseLoad, 0},
                    Row{"project_usable_interpolations", Through::Import, 1},
                    Row{"project_metadata_empty_arrays", Through::Import, 1},
                    Row{"project_metadata_empty_strings", Through::Import, 1},
                    Row{"project_many_offsets", Through::ImportAndExport, 0},
                    Row{"project_many_keyframes", Through::ImportAndExport, 0}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
