#include "premiere_fixture.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_adobe/premiere/gpu_filter.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorix_adobe::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;


TEST(PremiereEntry, HandsOutOneFilter) {
    testhost::PrHost host;
    pr::FilterFunctions functions{};
    pr::FilterInfo info{};
    std::memset(&info, 0xAB, sizeof info);
    std::int32_t index = 0;
    EXPECT_EQ(premiere::gpu_filter_entry(0, &index, 1, host.suites_record(), &functions, &info), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(info.interface_version, 2u);
    EXPECT_EQ(std::count(std::begin(info.reserved), std::end(info.reserved), 0), 16);
    EXPECT_NE(functions.render, nullptr);
    EXPECT_EQ(functions.frame_dependencies, functions.precompute);
    index = 1;
    EXPECT_EQ(premiere::gpu_filter_entry(0, &index, 1, host.suites_record(), &functions, &info),
              static_cast<std::int32_t>(0x80000001));
    index = -3;
    EXPECT_EQ(premiere::gpu_filter_entry(0, &index, 1, host.suites_record(), &functions, &info), 0);
    EXPECT_EQ(index, -2);
    EXPECT_EQ(premiere::gpu_filter_entry(0, &index, 0, host.suites_record(), &functions, &info), 0);
}

TEST(PremiereFrames, RoundUpOnlyWithinAThousandthOfTheNext) {
    EXPECT_EQ(premiere::frame_number(41.9991), 42);
    EXPECT_EQ(premiere::frame_number(41.999), 41);
    EXPECT_EQ(premiere::frame_number(-0.5), -1);
}

TEST(PremiereSpeedList, EndsAtAFlatStepOrAfterFiveMillionFrames) {
    const double d = static_cast<double>(kTicksPerFrame);
    const auto flat = premiere::premiere_speed_list(254'016'000'000.0, d, [&](std::int64_t t) -> std::optional<std::int64_t> {
        return std::min<std::int64_t>(t / 2, 3 * kTicksPerFrame / 2);
    });
    EXPECT_FALSE(flat.failed);
    EXPECT_EQ(flat.speeds, (std::vector<double>{100.0, 50.0, 50.0, 50.0}));
    const auto endless =
        premiere::premiere_speed_list(254'016'000'000.0, d, [](std::int64_t t) -> std::optional<std::int64_t> { return t; });
    EXPECT_EQ(endless.speeds.size(), 5'000'001u);
    const auto failing = premiere::premiere_speed_list(254'016'000'000.0, d, [](std::int64_t) { return std::optional<std::int64_t>{}; });
    EXPECT_TRUE(failing.failed);
}

TEST_F(PremiereFilter, FrameDependenciesAndPrecomputeAreNotImplemented) {
    create(0);
    EXPECT_EQ(functions.frame_dependencies(&host.instance(), nullptr, nullptr), 5);
    EXPECT_EQ(functions.precompute(&host.instance(), nullptr, nullptr), 5);
}

// Nothing to stabilise with, and frames the filter cannot copy (the OpenCL frames it copies
// are in the OpenCL worlds' tests): CUDA frames with no CUDA driver here, an OpenCL frame
// without its queue, a format of no GPU size. The host is told that the frame was not rendered
// instead of finding the output as it was.
TEST_F(PremiereFilter, AFrameWithNothingToStabiliseWithThatCannotBeCopiedIsNotRendered) {
    struct Case {
        const char* name;
        std::uint32_t framework;
        std::uint32_t format;
        std::optional<std::vector<std::uint8_t>> opaque;
        std::string footage;
        const char* logged;
        std::size_t instances_made;
    };
    const Case cases[] = {
        {"no opaque data, a fresh clip", 0, kGpuBgra32f, std::nullopt, kSampleFootage, "No CUDA driver", 0},
        {"two bytes of opaque data", 0, kGpuBgra32f, std::vector<std::uint8_t>{1, 0}, kSampleFootage, "No CUDA driver", 0},
        // Undecodable data: a fresh instance, which takes the clip's footage.
        {"footage without a project", 0, kGpuBgra32f, std::vector<std::uint8_t>{1, 0, 0xFF}, "/nonexistent/clip.mov",
         "No CUDA driver", 1},
        {"an OpenCL frame without a queue", 1, kGpuBgra32f, std::vector<std::uint8_t>{1, 0}, kSampleFootage, "has none", 0},
        {"a format of no GPU size", 1, kBgra32f, std::vector<std::uint8_t>{1, 0}, kSampleFootage, "no copy of Bgra4444_32f",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (created) {
            EXPECT_EQ(functions.dispose(&host.instance()), 0);
        }
        create(c.framework);
        if (c.opaque) set_opaque(*c.opaque);
        host.set_property(media_node, "MediaNode::MediaInstanceString", c.footage);
        const std::size_t before = instance_count();
        std::vector<std::uint8_t> out(16, 0xCD);
        vbase::log::ScopedCapture capture;
        EXPECT_NE(render(c.format, out.data(), out.data()), 0);
        const auto logged = capture.find("Frame not rendered: ");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_THAT(logged[0].message, HasSubstr(c.logged));
        EXPECT_EQ(instance_count(), before + c.instances_made);
        EXPECT_EQ(host.instance().in_render, 1);
        EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xCD));
    }
}

// CUDA frames reach the core as descriptions of the host's buffers, which this build has no
// back end for: the creator sees them, and the render reports the frame it could not make.
TEST_F(PremiereFilter, TheSavedInstanceIsRestoredAndCudaFramesReachTheCore) {
    std::vector<vantorix_core::gpu::FrameBuffers> seen;
    vantorix_core::stabilization::BackendCreators creators;
    creators.wgpu = [&](const vantorix_core::gpu::BackendInputs& inputs, const vantorix_core::gpu::WgpuCreationValues&)
        -> vbase::Result<std::unique_ptr<vantorix_core::gpu::WgpuBackend>, vantorix_core::gpu::WgpuInitError> {
        seen.push_back(inputs.buffers);
        return vbase::err(vantorix_core::gpu::WgpuInitError{vantorix_core::gpu::WgpuInitError::NotAvailable{}});
    };
    vantorix_core::stabilization::ScopedBackendCreators scoped(creators);
    create(0);
    set_opaque(flattened);
    clear_instances();  // as in a new session: the id is restored, not reused
    int in_memory = 0, out_memory = 0;
    vbase::log::ScopedCapture capture;
    EXPECT_NE(render(kGpuBgra32f, &in_memory, &out_memory), 0);
    ASSERT_TRUE(find_instance(id).has_value());
    EXPECT_EQ((*find_instance(id))->read()->params->read()->footage_path, kSampleFootage);
    ASSERT_EQ(seen.size(), 1u);
    const auto* input = seen[0].input.data.get_if<vantorix_core::gpu::FrameBufferKind::CUDABuffer>();
    const auto* output = seen[0].output.data.get_if<vantorix_core::gpu::FrameBufferKind::CUDABuffer>();
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(input->buffer, &in_memory);
    EXPECT_EQ(output->buffer, &out_memory);
    EXPECT_EQ(seen[0].input.size.stride, static_cast<std::uint64_t>(kClipWidth * 16));
    ASSERT_TRUE(seen[0].output.rect.has_value());
    EXPECT_EQ(seen[0].output.rect->w, static_cast<std::uint64_t>(kClipWidth));
    EXPECT_EQ(capture.find("Failed to process pixels: ").size(), 1u);
}

// A second Premiere registration in the process neither takes the filter's record, whose
// manager cache holds the clip the first one's effect loaded, nor leaves the filter without
// one at its set-down. The CUDA frames reach the core, which has no back end for them here.
TEST_F(PremiereFilter, ASecondRegistrationNeitherTakesNorEndsTheFiltersRecord) {
    create(0);
    set_opaque(flattened);
    int in_memory = 0, out_memory = 0;
    {
        HostedEffect other(abi::kApplIdPremiere);
        other.start();
        vbase::log::ScopedCapture capture;
        EXPECT_NE(render(kGpuBgra32f, &in_memory, &out_memory), 0);
        EXPECT_THAT(capture.find("new stab manager"), IsEmpty());
        EXPECT_EQ(capture.find("Failed to process pixels: ").size(), 1u);
    }  // its GlobalSetdown
    vbase::log::ScopedCapture capture;
    EXPECT_NE(render(kGpuBgra32f, &in_memory, &out_memory, 8), 0);
    EXPECT_THAT(capture.find("Frame not rendered"), IsEmpty());
    EXPECT_THAT(capture.find("new stab manager"), IsEmpty());
    EXPECT_EQ(capture.find("Failed to process pixels: ").size(), 1u);
}

// A live id names its instance whatever follows it; only data of an instance that is not
// live is decoded.
TEST_F(PremiereFilter, ALiveIdFollowedByAnythingRendersWithTheLiveInstance) {
    create(0);
    std::vector<std::uint8_t> opaque{1, 0};
    opaque.insert(opaque.end(), flattened.begin() + 2, flattened.begin() + 10);  // the live id
    opaque.insert(opaque.end(), 64, 0xFF);
    set_opaque(opaque);
    const std::size_t before = instance_count();
    int memory = 0;
    vbase::log::ScopedCapture capture;
    EXPECT_NE(render(kBgra32f, &memory, &memory), 0);  // a format the core refuses, after the lookup
    EXPECT_EQ(instance_count(), before);
    EXPECT_EQ(capture.find("Failed to process pixels: ").size(), 1u);
}

TEST_F(PremiereFilter, UndecodableDataUsesOneFallbackInstanceAndSaysSoOnce) {
    create(0);
    set_opaque({1, 0, 0xFF, 0xFF, 0xFF});
    const std::size_t before = instance_count();
    int memory = 0;
    vbase::log::ScopedCapture capture;
    EXPECT_NE(render(kBgra32f, &memory, &memory), 0);
    EXPECT_NE(render(kBgra32f, &memory, &memory, 8), 0);
    EXPECT_EQ(instance_count(), before + 1);
    const auto dropped = capture.find("could not be read");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, vbase::log::Level::Warn);
    EXPECT_THAT(dropped[0].message, HasSubstr("of 3 bytes"));
    const auto logged = capture.find("Failed to process pixels: ");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_THAT(logged[0].message, HasSubstr("UnsupportedFormat(\"Bgra4444_32f\")"));
    EXPECT_EQ(logged[0].target, "vantorix_adobe::premiere");
}

TEST_F(PremiereFilter, TheFirstFrameTakesTheClipsFactsAndItsPixelAspect) {
    struct Case {
        const char* num;
        const char* den;
        bool disables_stretch;
    };
    const Case cases[] = {{"1", "1", false}, {"4", "3", true}, {"1", "0", true}};
    create(0);
    std::uint64_t stored_id = 4242;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.num) + ":" + c.den);
        host.set_property(media_node, "MediaNode::StreamPixelAspectRatioNum", c.num);
        host.set_property(media_node, "MediaNode::StreamPixelAspectRatioDen", c.den);
        std::string text;
        auto bytes = std::vector<std::uint8_t>{1, 0};
        const auto encoded = encode_instance(++stored_id, new_instance_params(), new_base_instance(text));
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        set_opaque(bytes);
        int memory = 0;
        (void)render(kBgra32f, &memory, &memory);
        ASSERT_TRUE(find_instance(stored_id).has_value());
        const auto params = *(*find_instance(stored_id))->read()->params->read();
        EXPECT_EQ(params.footage_path, kSampleFootage);
        EXPECT_EQ(params.frame_duration_ticks, kTicksPerFrame);
        EXPECT_EQ(params.source_width, static_cast<std::uint64_t>(kClipWidth));
        EXPECT_EQ(params.bool_values.contains(ParamId::DisableStretch), c.disables_stretch);
    }
}

}  // namespace
}  // namespace vantorix_adobe::testing
