// Every reader over its hostile files, under the counting operator new of this binary: the
// peak of the bytes held while a file is probed and read, result included, stays within
// 64 MiB and 16 times the bytes the file holds (a sparse file's written bytes, not its holes).
#include "counting_allocator.hpp"
#include "hostile_corpus.hpp"
#include "motilog/probe.hpp"
#include "motilog/sony/sony.hpp"
#include "motilog/util/imu_samples.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace motilog::alloc_testing {
namespace {

constexpr std::uint64_t kConstant = 64ULL << 20;
constexpr std::uint64_t kPerByte = 16;

TEST(HostileCorpus, PeakAllocationWithinTheFilesBytes) {
    // Some files warn once for each of their million bad entries: no log of them here.
    const auto level = vbase::log::max_level();
    vbase::log::set_max_level(vbase::log::Level::Error);
    for (const HostileCase& hostile : hostile_cases()) {
        SCOPED_TRACE(hostile.name);
        const HostileFile file = hostile.make(hostile.scale);
        CountingStream stream = file.stream();
        std::optional<ServedFile> served;
        if (hostile.on_disk) served.emplace(file, hostile.path);
        const std::uint64_t before = bytes_held();
        reset_peak();
        {
            const auto input = detect_and_parse_stream(stream, file.size, hostile.path, {}, new_cancel_flag(), {});
            if (hostile.camera.empty())
                EXPECT_FALSE(input.has_value()) << camera_type_name(input->camera_type);
            else if (!input.has_value())
                ADD_FAILURE() << input.error().debug_text();
            else
                EXPECT_EQ(camera_type_name(input->camera_type), hostile.camera);
        }
        const std::uint64_t peak = peak_bytes() - before;
        EXPECT_LE(peak, kConstant + kPerByte * file.written()) << "written bytes " << file.written();
        std::printf("%-28s peak %12llu  written %10llu\n", hostile.name.c_str(), static_cast<unsigned long long>(peak),
                    static_cast<unsigned long long>(file.written()));
    }
    vbase::log::set_max_level(level);
}

TEST(HostileCorpus, FilesReadMostlyPassedOverKeepTheirOwnReadingsWithOneWarning) {
    for (const HostileCase& hostile : hostile_cases()) {
        if (hostile.kept.warning.empty()) continue;
        SCOPED_TRACE(hostile.name);
        const HostileFile file = hostile.make(hostile.scale);
        CountingStream stream = file.stream();
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const auto input = detect_and_parse_stream(stream, file.size, hostile.path, {}, new_cancel_flag(), {});
        ASSERT_TRUE(input.has_value()) << input.error().debug_text();
        util::ImuReadingFaults faults;
        ASSERT_TRUE(util::normalise_imu_samples(*input, "XYZ", &faults));
        EXPECT_EQ(faults.gyro_readings, hostile.kept.gyro);
        const auto warnings = capture.find(hostile.kept.warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].message.starts_with(hostile.path + ": ")) << warnings[0].message;
        EXPECT_EQ(capture.entries().size(), 1u);
    }
}

TEST(HostileCorpus, SonyBlocksOfEmptyPacksKeepTheirTagsWithinTheFilesBytes) {
    // 80 blocks of 16,000 empty packs (5 MB), parsed as the reader parses a file's blocks,
    // every block's tags kept.
    probe_testing::Bytes block;
    for (std::uint32_t tag = 1; tag <= 16000; ++tag)
        for (const std::uint8_t b : {static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag), std::uint8_t{0}, std::uint8_t{0}})
            block.push_back(b);
    constexpr std::uint64_t kBlocks = 80;
    const std::uint64_t file_bytes = kBlocks * block.size();
    std::vector<tags_impl::GroupedTags> kept;
    kept.reserve(kBlocks);
    const std::uint64_t before = bytes_held();
    reset_peak();
    sony::RtmdBudget budget;
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
        auto tags = sony::parse_rtmd_packs(block, {}, budget);
        ASSERT_TRUE(tags.has_value());
        kept.push_back(std::move(tags).value());
    }
    EXPECT_LE(peak_bytes() - before, kConstant + kPerByte * file_bytes);
    EXPECT_FALSE(kept.front().empty());
}

}  // namespace
}  // namespace motilog::alloc_testing
