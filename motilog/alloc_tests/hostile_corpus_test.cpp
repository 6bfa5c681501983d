// Every reader over its hostile files, under the counting operator new of this binary: the
// peak of the bytes held while a file is probed and read, result included, stays within
// 64 MiB and 16 times the bytes the file holds (a sparse file's written bytes, not its holes).
#include "counting_allocator.hpp"
#include "hostile_corpus.hpp"
#include "motilog/probe.hpp"

#include <gtest/gtest.h>

namespace motilog::alloc_testing {
namespace {

constexpr std::uint64_t kConstant = 64ULL << 20;
constexpr std::uint64_t kPerByte = 16;

TEST(HostileCorpus, PeakAllocationWithinTheFilesBytes) {
    for (const HostileCase& hostile : hostile_cases()) {
        SCOPED_TRACE(hostile.name);
        const HostileFile file = hostile.make(hostile.scale);
        CountingStream stream = file.stream();
        const std::uint64_t before = bytes_held();
        reset_peak();
        {
            const auto input = detect_and_parse_stream(stream, file.size, hostile.path, {}, new_cancel_flag(), {});
            ASSERT_TRUE(input.has_value()) << input.error().debug_text();
            EXPECT_EQ(camera_type_name(input->camera_type), hostile.camera);
        }
        const std::uint64_t peak = peak_bytes() - before;
        EXPECT_LE(peak, kConstant + kPerByte * file.written()) << "written bytes " << file.written();
    }
}

}  // namespace
}  // namespace motilog::alloc_testing
