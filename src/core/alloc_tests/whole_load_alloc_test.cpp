// Every hostile file through the whole load a user's file goes through (video facts, probe,
// reader, file metadata record and its normalised IMU list), under the counting operator new
// of this binary, at its row's scale and at twice it: the peak of the bytes held stays within
// 64 MiB and 16 times the bytes the file holds (its written bytes, not its holes), and the
// doubled file takes at most 2.3 times the work, counted in allocations, calls on the file and
// bytes read rather than timed (the benchmark times the same loads).
#include "whole_load.hpp"

#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace motilog::alloc_testing {
// The rows by name in the tests' listings.
void PrintTo(const HostileCase* hostile, std::ostream* out) { *out << hostile->name; }
}  // namespace motilog::alloc_testing

namespace vantorix_core::alloc_testing {
namespace {

constexpr std::uint64_t kConstant = 64ULL << 20;
constexpr std::uint64_t kPerByte = 16;
constexpr double kDoubling = 2.3;

// A count below its floor is too small to tell a rate from.
void expect_at_most_doubled(const char* what, std::uint64_t plain, std::uint64_t doubled, std::uint64_t floor) {
    if (doubled < floor) return;
    EXPECT_LE(static_cast<double>(doubled), kDoubling * static_cast<double>(std::max<std::uint64_t>(plain, 1)))
        << what << ": " << plain << " at the row's scale, " << doubled << " at twice it";
}

class HostileWholeLoad : public testing::TestWithParam<const HostileCase*> {};

TEST_P(HostileWholeLoad, WithinTheFilesBytesAndLinear) {
    const HostileCase& hostile = *GetParam();
    // Some files warn once for each of their million bad entries: no log of them here.
    const auto level = vbase::log::max_level();
    vbase::log::set_max_level(vbase::log::Level::Off);
    WholeLoad loads[2];
    for (const std::uint64_t times : {1, 2}) {
        const HostileFile file = hostile.make(times * hostile.scale);
        ASSERT_GT(file.size, 0u) << "the hostile file was not made";
        const WholeLoad& load = loads[times - 1] = load_whole(hostile, file);
        EXPECT_LE(load.peak, kConstant + kPerByte * file.written())
            << "scale " << times * hostile.scale << ", written bytes " << file.written();
        // A file the readers take gives its record with motion in it, or an error that names
        // it and says why it gives none; one they refuse fails cleanly.
        if (hostile.camera.empty())
            EXPECT_FALSE(load.record);
        else if (load.record)
            EXPECT_TRUE(load.samples > 0 || load.quaternions > 0) << "a record without motion";
        else
            EXPECT_NE(load.error.find(hostile.path + " gives no usable IMU reading: "), std::string::npos) << load.error;
        std::printf("%-30s x%llu peak %12llu  written %10llu  samples %9zu  allocations %9llu  reads %8llu\n",
                    hostile.name.c_str(), static_cast<unsigned long long>(times),
                    static_cast<unsigned long long>(load.peak), static_cast<unsigned long long>(file.written()),
                    load.samples, static_cast<unsigned long long>(load.allocations),
                    static_cast<unsigned long long>(load.reads));
    }
    vbase::log::set_max_level(level);
    expect_at_most_doubled("allocations", loads[0].allocations, loads[1].allocations, 10000);
    expect_at_most_doubled("calls on the file", loads[0].reads, loads[1].reads, 1000);
    expect_at_most_doubled("bytes read", loads[0].bytes_read, loads[1].bytes_read, 1 << 20);
}

std::vector<const HostileCase*> rows() {
    std::vector<const HostileCase*> out;
    for (const HostileCase& hostile : whole_load_cases()) out.push_back(&hostile);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileWholeLoad, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<const HostileCase*>& info) { return info.param->name; });

}  // namespace
}  // namespace vantorix_core::alloc_testing
