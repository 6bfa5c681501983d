// The project import and the lens profile reader over the hostile documents of their
// allocation test, written by its Python script at half its scale and at its scale, read in
// alternating pairs; the counter "ratio" is the median over the pairs of the larger
// document's time over the smaller one's: about 2 where the time grows linearly, far above
// where it does not. Half the test's scale, so that the larger documents are the test's own
// and the compact texts still fit the inflate cap.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/lens_profile_database.hpp"
#include "vantorix_core/project/import.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The documents of one scale, in a folder of their own while the benchmark runs.
class HostileDocuments {
public:
    explicit HostileDocuments(const char* scale)
        : folder_(fs::temp_directory_path() / ("vantorix-hostile-bench-" + std::to_string(vbase::random_u64()))) {
        const std::string command = "/usr/bin/python3 " VANTORIX_SOURCE_DIR "/src/core/alloc_tests/make_hostile_projects.py " +
                                    folder_.string() + " " + scale;
        made_ = std::system(command.c_str()) == 0;
    }
    ~HostileDocuments() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    HostileDocuments(const HostileDocuments&) = delete;
    HostileDocuments& operator=(const HostileDocuments&) = delete;

    bool made() const { return made_; }
    std::string read(const std::string& file) const {
        std::ifstream in(folder_ / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    fs::path folder_;
    bool made_ = false;
};

struct Scales {
    HostileDocuments half{"0.5"};
    HostileDocuments whole{"1"};
};

const Scales& scales() {
    static const std::unique_ptr<Scales> made = std::make_unique<Scales>();
    return *made;
}

double import_seconds(const std::string& text) {
    vantorix_core::CoreManager manager;
    bool is_preset = false;
    const auto start = std::chrono::steady_clock::now();
    auto document = vantorix_core::project::import_project_file(manager, text, std::nullopt,
                                                                vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    benchmark::DoNotOptimize(document);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// As the database expands a profile file: its settings, then each one's interpolations, on
// one budget.
double lens_profile_seconds(const std::string& text) {
    static const vantorix_core::LensProfileDatabase database;
    const auto start = std::chrono::steady_clock::now();
    auto profile = vantorix_core::lens_profile::LensProfile::load_from_json(text);
    if (profile) {
        vantorix_core::lens_profile::DerivedProfileBudget budget(*profile);
        auto variants = profile->expand_compatible_settings(&budget);
        for (auto& variant : variants) variant.resolve_interpolations(database, &budget);
        benchmark::DoNotOptimize(variants);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CoreHostileDoubling(benchmark::State& state, const std::string& file, double (*read)(const std::string&)) {
    const Scales& documents = scales();
    if (!documents.half.made() || !documents.whole.made()) {
        state.SkipWithError("the hostile documents were not written");
        return;
    }
    const std::string half = documents.half.read(file);
    const std::string whole = documents.whole.read(file);
    // Skipped members and failed loads are logged once each: no log of them here.
    const auto level = vbase::log::max_level();
    vbase::log::set_max_level(vbase::log::Level::Off);
    std::vector<double> ratios;
    for (auto _ : state) {
        const double a = read(half);
        const double b = read(whole);
        ratios.push_back(b / std::max(a, 1e-9));
    }
    vbase::log::set_max_level(level);
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["bytes"] = static_cast<double>(half.size());
}

const bool registered = [] {
    for (const char* name :
         {"metadata_zlib_bomb", "raw_imu_zlib_bomb", "compact_tiny_samples", "compact_tiny_quaternions",
          "metadata_tiny_samples", "metadata_deep_nesting", "long_base91_text", "long_base91_stored_samples",
          "json_tiny_samples", "json_tiny_quaternions", "json_many_offsets", "json_many_empty_objects",
          "json_many_empty_arrays", "json_deep_nesting"})
        benchmark::RegisterBenchmark((std::string("BM_CoreHostileDoubling/") + name).c_str(), BM_CoreHostileDoubling,
                                     std::string(name) + ".vantorix", &import_seconds)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
    for (const char* name : {"lens_many_members", "lens_long_coefficients", "lens_many_compatible_settings",
                             "lens_many_interpolations", "lens_deep_nesting"})
        benchmark::RegisterBenchmark((std::string("BM_CoreHostileDoubling/") + name).c_str(), BM_CoreHostileDoubling,
                                     std::string(name) + ".json", &lens_profile_seconds)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
    return true;
}();

}  // namespace
