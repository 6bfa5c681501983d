// An hour of GoPro motion through the whole load a user's clip goes through (video facts,
// probe, reader, the file metadata record with its normalised IMU list, and the cache's
// entry of it), under the counting operator new of this binary: within 64 MiB and 16 bytes a
// file byte, as every file is, though its list alone is over a million samples of 104 bytes.
// The benchmark of the same load prints its time and peak per sample.
#include "whole_load.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace vantorix_core::alloc_testing {
namespace {

constexpr std::uint64_t kConstant = 64ULL << 20;
constexpr std::uint64_t kPerByte = 16;

TEST(HourOfGoPro, LoadsWithinTheFilesBytes) {
    const std::string& clip = imu_hour_clip();
    ASSERT_TRUE(std::filesystem::exists(clip)) << "the GPMF fixture writer did not write the clip";
    const std::uint64_t bytes = std::filesystem::file_size(clip);
    const WholeLoad load = load_whole(clip);
    ASSERT_TRUE(load.record) << load.error;
    EXPECT_EQ(load.samples, 1440000u);
    EXPECT_LE(load.peak, kConstant + kPerByte * bytes) << "file bytes " << bytes;
    std::printf("peak %llu bytes, %.1f a sample, file %llu bytes\n", static_cast<unsigned long long>(load.peak),
                static_cast<double>(load.peak) / static_cast<double>(load.samples),
                static_cast<unsigned long long>(bytes));
}

}  // namespace
}  // namespace vantorix_core::alloc_testing
