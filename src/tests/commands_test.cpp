/*
 * Drives the effect through raw host commands against a scripted scene, then checks the host's out
 * data, the process-wide instance map and the log. Setting up a sequence reads the scene as it
 * stands, so footage and layers are placed before an instance is made. The sequence handle carries
 * an id, and find_instance turns that id into the shared state which rendering, saving and
 * set-down work on. Pre-render and frame set-up hand out a box that holds shared references, so a
 * test releases it before it checks what is still alive.
 */
#include "effect_fixture.hpp"
#include "vantorix_adobe/lib/commands.hpp"
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vbase/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <thread>
#include <tuple>

namespace vantorix_adobe::testing {
namespace {

using ::testing::HasSubstr;

// Widens byte by byte, one UTF-16 unit for each char, so it is right for ASCII paths only.
std::u16string utf16(const std::string& text) { return {text.begin(), text.end()}; }

const std::string kSampleFootage = VANTORIX_SOURCE_DIR "/samples/synthetic/clip.mov";

// Starts the effect before each test body, but makes no instance: a test first arranges its scene,
// then calls new_instance.
class Commands : public ::testing::Test {
protected:
    Commands() { effect.start(); }

    // A footage item on a layer of a composition of `comp_w` × `comp_h`; the effect sits on it.
    int footage_layer(const std::string& path, abi::Ratio par = {1, 1}, std::int32_t comp_w = 1920,
                      std::int32_t comp_h = 1080) {
        // Items come before the layer because add_layer takes their indexes, and the effect's
        // layer is set last from the index it returns. The footage is 320 by 240, unlike the
        // composition sizes, so a test can tell which of the two was read.
        auto& scene = effect.host.scene();
        const int item = scene.add_footage_item(utf16(path), 320, 240, par);
        const int comp = scene.add_comp_item(comp_w, comp_h);
        const int layer = scene.add_layer(comp, item);
        scene.set_effect_layer(layer);
        return layer;
    }
    // Returns a copy, so no read lock is held once the call ends. The id must be in the map, since
    // the optional is dereferenced unchecked.
    InstanceParams params_of(std::uint64_t id) { return *(*find_instance(id))->read()->params->read(); }

    HostedEffect effect{abi::kApplIdAfterEffects};
};

// The 9:10 pixel aspect is not square, which turns DisableStretch on. The source size is the
// composition's 1280 by 720, not the footage's 320 by 240, and with no project file beside the
// clip the project path falls back to the footage path.
TEST_F(Commands, SequenceSetupFindsFootageDirectlyWithItsAspectAndComposition) {
    footage_layer("/clips/a.mp4", {9, 10}, 1280, 720);
    const auto params = params_of(effect.new_instance());
    EXPECT_EQ(params.footage_path, "/clips/a.mp4");
    EXPECT_EQ(params.string_values.at(ParamId::ProjectPath), "/clips/a.mp4");
    EXPECT_TRUE(params.bool_values.at(ParamId::DisableStretch));
    EXPECT_EQ(params.source_width, 1280u);
    EXPECT_EQ(params.source_height, 720u);
}

TEST_F(Commands, SequenceSetupHandsBackItsHandleWhenTheInstanceWorkFails) {
    footage_layer("/clips/a.mp4");
    auto& scene = effect.host.scene();
    // An item type that the footage search does not accept makes the set-up fail after the
    // instance has been entered in the map.
    scene.items[static_cast<std::size_t>(scene.layers[static_cast<std::size_t>(scene.effect_layer)].source_item)].type = 7;
    effect.sequence = nullptr;
    EXPECT_EQ(effect.call(RawCommand::SequenceSetup), 512);
    // Even with the error the out data must carry the handle, or the host would have nothing
    // through which to reach the new instance. It holds just the 8-byte id.
    const auto handle = effect.host.out_data().sequence_data;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(effect.host.heap().size_of(handle), 8u);
    std::uint64_t id = 0;
    std::memcpy(&id, *handle, 8);
    EXPECT_TRUE(find_instance(id).has_value());
    // The handle was never stored in effect.sequence, so the test frees it itself.
    effect.host.heap().dispose(handle);
}

TEST_F(Commands, SquarePixelsLeaveTheStretchAlone) {
    footage_layer("/clips/a.mp4");
    // Tests for absence, not for false: with square pixels the parameter is not written at all.
    EXPECT_FALSE(params_of(effect.new_instance()).bool_values.contains(ParamId::DisableStretch));
}

TEST_F(Commands, SequenceSetupFindsFootageInAPrecompositionAndTheProjectBesideIt) {
    // The process id in the name keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-cmd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "b.mp4") << "";
    std::ofstream(dir / "b.vantorix") << "{}";
    auto& scene = effect.host.scene();
    const int solid = scene.add_footage_item(u"", 10, 10);
    scene.items[static_cast<std::size_t>(solid)].type = 3;
    const int footage = scene.add_footage_item(utf16((dir / "b.mp4").string()), 320, 240);
    const int inner = scene.add_comp_item(640, 480);
    // The solid goes in ahead of the footage, so the search has to pass over a layer without a
    // usable file and go on inside the precomposition.
    scene.add_layer(inner, solid);
    scene.add_layer(inner, footage);
    const int outer = scene.add_comp_item(1920, 1080);
    scene.set_effect_layer(scene.add_layer(outer, inner));
    const auto params = params_of(effect.new_instance());
    EXPECT_EQ(params.footage_path, (dir / "b.mp4").string());
    EXPECT_EQ(params.string_values.at(ParamId::ProjectPath), (dir / "b.vantorix").string());
    std::filesystem::remove_all(dir);
}

TEST_F(Commands, WithoutFootageAfterEffectsShowsTheMessageEndedByAZero) {
    // Fills the message buffer with non-zero bytes, so a text copied without its terminator would
    // read on into the X's and fail the length check.
    std::memset(effect.message_seed, 'X', sizeof effect.message_seed);
    const auto id = effect.new_instance();
    const char* message = effect.host.out_data().return_msg;
    EXPECT_EQ(std::strlen(message), 99u);
    EXPECT_EQ(std::string(message), std::string(kNoFootageMessage));
    // Missing footage is reported by message only; the instance is still made, with an empty path.
    EXPECT_TRUE(params_of(id).footage_path.empty());
}

TEST_F(Commands, AboutTextEndsWithAZero) {
    std::memset(effect.message_seed, 'X', sizeof effect.message_seed);
    ASSERT_EQ(effect.call(RawCommand::About), 0);
    EXPECT_EQ(std::string(effect.host.out_data().return_msg), std::string(kAboutText));
}

// The sample clip's project beside its footage gives a manager with the clip.
class SampleClipEffect : public Commands {
protected:
    // The base constructor has already started the effect, and the footage layer must be in the
    // scene before new_instance looks for it.
    SampleClipEffect() {
        footage_layer(kSampleFootage);
        id = effect.new_instance();
        input = &effect.host.add_world({.width = 3840, .height = 2160});
        output = &effect.host.add_world({.width = 1920, .height = 1080});
    }
    // Returns the status alone. The box from a successful call stays with the host until
    // release_pre_render_data, which callers run before the next render.
    std::int32_t pre_render(abi::Rect request = {0, 0, 1920, 1080}) {
        auto& extra = effect.host.pre_render_extra(request, input);
        return effect.call(RawCommand::SmartPreRender, &extra);
    }
    std::uint64_t id = 0;
    testhost::TestWorld* input = nullptr;
    testhost::TestWorld* output = nullptr;
};

TEST_F(SampleClipEffect, SmartPreRenderCentresTheOutputAndHandsOverTheManager) {
    // Half resolution turns a 1920 by 1080 output into 960 by 540. Centred in 1920 by 1080 it
    // starts at (1920 - 960) / 2 = 480 and (1080 - 540) / 2 = 270, and ends at 1440 and 810.
    effect.host.in_data().downsample_x = {1, 2};
    effect.host.in_data().downsample_y = {1, 2};
    auto& extra = effect.host.pre_render_extra({0, 0, 1920, 1080}, input);
    ASSERT_EQ(effect.call(RawCommand::SmartPreRender, &extra), 0);
    const auto& out = *extra.output;
    EXPECT_EQ(out.result_rect.left, 480);
    EXPECT_EQ(out.result_rect.top, 270);
    EXPECT_EQ(out.result_rect.right, 1440);
    EXPECT_EQ(out.result_rect.bottom, 810);
    EXPECT_EQ(out.max_result_rect.right, 1440);
    EXPECT_EQ(out.flags & 0x1, 0x1);
    ASSERT_EQ(effect.host.layer_checkouts.size(), 1u);
    // The input layer is asked for at the full requested width, not at the reduced width of the
    // result.
    EXPECT_EQ(effect.host.layer_checkouts[0].request.right, 1920);
    auto* box = render_context_of(out.pre_render_data);
    ASSERT_NE(box, nullptr);
    // A weak pointer, so that the test itself does not keep the manager alive and expired() can
    // show when the last owner lets go.
    const std::weak_ptr<vantorix_core::CoreManager> manager = box->context.manager;
    {
        // The block ends the read lock before the set-down commands run.
        const auto params = box->context.manager->params->read();
        EXPECT_EQ(params->video_width, 320u);
        EXPECT_EQ(params->video_height, 240u);
        EXPECT_DOUBLE_EQ(params->duration_ms, 1600.0);
        // At 30 frames per second, 1600 ms give 1600 × 30 / 1000 = 48 frames; rounding absorbs a
        // small fraction in the rate.
        EXPECT_EQ(static_cast<int>(std::round(params->duration_ms * params->fps / 1000.0)), 48);
    }
    // The host's deleter releases the box; set-down releases the instance's managers.
    effect.host.release_pre_render_data();
    ASSERT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
    effect.sequence = nullptr;
    // Sequence set-down clears the instance's managers but keeps its entry in the map.
    EXPECT_TRUE(find_instance(id).has_value());
    EXPECT_TRUE((*find_instance(id))->read()->vantorix->managers.empty());
    effect.call(RawCommand::GlobalSetdown);
    EXPECT_TRUE(manager.expired());
    // A HostedEffect sends its own GlobalSetdown when it goes out of scope, so the effect is
    // started again to give that one a matching start.
    effect.start();
}

// A second registration of the effect in the process (another document's) keeps instances of
// its own; its set-down leaves this registration's instances, the handles held for them and
// their managers as they were, and the last set-down empties the map.
TEST_F(SampleClipEffect, AnotherRegistrationsSetdownLeavesThisOnesInstances) {
    // Loads the manager before the log is captured, so a "new stab manager" line found later would
    // mean that it had been built a second time.
    ASSERT_EQ(pre_render(), 0);
    effect.host.release_pre_render_data();
    std::uint64_t other_id = 0;
    {
        HostedEffect other(abi::kApplIdAfterEffects);
        other.start();
        other_id = other.new_instance();
        ASSERT_EQ(other.call(RawCommand::SequenceSetdown), 0);
        other.sequence = nullptr;
    }  // its GlobalSetdown
    EXPECT_TRUE(find_instance(other_id).has_value());  // the process's, until the last set-down
    vbase::log::ScopedCapture capture;
    auto& extra = effect.host.pre_render_extra({0, 0, 1920, 1080}, input);
    ASSERT_EQ(effect.call(RawCommand::SmartPreRender, &extra), 0);
    EXPECT_NE(render_context_of(extra.output->pre_render_data), nullptr);
    effect.host.release_pre_render_data();
    EXPECT_TRUE(capture.find("new stab manager").empty());  // the manager it had
    const auto flat = effect.flattened();
    ASSERT_GE(flat.size(), 10u);
    // Flattening hands out a separate flat form; the live handle must still carry the same id.
    EXPECT_EQ(HostedEffect::id_in(effect.sequence), id);
    std::int32_t index = static_cast<std::int32_t>(*param_index_of(ParamId::Smoothness));
    EXPECT_EQ(effect.call(RawCommand::UserChangedParam, &index), 0);
    // Its handle is still held for it: a copy of its data set up beside it is a duplicate.
    const auto duplicate = effect.duplicate();
    ASSERT_NE(duplicate, nullptr);
    EXPECT_NE(HostedEffect::id_in(duplicate), id);
    effect.host.heap().dispose(duplicate);
    EXPECT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
    effect.sequence = nullptr;
    EXPECT_TRUE(capture.find("not found in static map").empty());
    // This is the last registration to go, so its set-down also drops the entry that the other one
    // left behind.
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
    EXPECT_FALSE(find_instance(id).has_value());
    EXPECT_FALSE(find_instance(other_id).has_value());
    effect.start();
}

TEST_F(SampleClipEffect, TrimRangeFollowsTheLayerOnce) {
    auto& extra = effect.host.pre_render_extra({0, 0, 1920, 1080}, input);
    ASSERT_EQ(effect.call(RawCommand::SmartPreRender, &extra), 0);
    // Takes a shared reference before the box is released, so the same manager can be edited and
    // read across the renders below.
    auto manager = render_context_of(extra.output->pre_render_data)->context.manager;
    effect.host.release_pre_render_data();
    {
        // The write lock must end with this block, before pre-render works on the same parameters.
        // With no trim ranges the whole clip counts, which is the (0, 10000) in the log line.
        auto params = manager->params->write();
        params->duration_ms = 10000.0;
        params->trim_ranges.clear();
    }
    auto& layer = effect.host.scene().layers[static_cast<std::size_t>(effect.host.scene().effect_layer)];
    // In at 2 s for 5 s gives 2000 to 7000 ms; over the 10000 ms duration that is 0.2 to 0.7.
    layer.in_point = {2, 1};
    layer.duration = {5, 1};
    vbase::log::ScopedCapture capture;
    ASSERT_EQ(pre_render(), 0);
    effect.host.release_pre_render_data();
    EXPECT_EQ(capture.find("Trim range changed: (0, 10000) != (2000, 7000)").size(), 1u);
    {
        const auto params = manager->params->read();
        ASSERT_EQ(params->trim_ranges.size(), 1u);
        EXPECT_DOUBLE_EQ(params->trim_ranges[0].first, 0.2);
        EXPECT_DOUBLE_EQ(params->trim_ranges[0].second, 0.7);
    }
    // The layer has not moved, so a second render must not log or write the range again.
    ASSERT_EQ(pre_render(), 0);
    effect.host.release_pre_render_data();
    EXPECT_EQ(capture.find("Trim range changed").size(), 1u);
    // A manager without a duration keeps its range: no fractions of zero.
    manager->params->write()->duration_ms = 0.0;
    // Moving the in point would normally change the range, so the 0.2 that remains shows that the
    // zero duration stopped the update.
    layer.in_point = {1, 1};
    ASSERT_EQ(pre_render(), 0);
    effect.host.release_pre_render_data();
    EXPECT_DOUBLE_EQ(manager->params->read()->trim_ranges[0].first, 0.2);
}

TEST_F(SampleClipEffect, FrameSetupScalesTheOutputAndFrameSetdownReleasesTheContext) {
    effect.host.in_data().downsample_x = {1, 2};
    effect.host.in_data().downsample_y = {1, 2};
    ASSERT_EQ(effect.call(RawCommand::FrameSetup, nullptr, &output->world()), 0);
    EXPECT_EQ(effect.host.out_data().width, 960);
    EXPECT_EQ(effect.host.out_data().height, 540);
    void* frame_data = effect.host.out_data().frame_data;
    auto* box = render_context_of(frame_data);
    ASSERT_NE(box, nullptr);
    const std::weak_ptr<InstanceParams> params_alive = std::shared_ptr<InstanceParams>();
    // The instance and the box each hold the parameters, hence at least two owners; after set-down
    // the count must be lower by exactly the box's one.
    const auto params_holders = box->context.params.use_count();
    EXPECT_GE(params_holders, 2);
    // The host passes frame data back through the in data, and FrameSetdown finds the box to
    // release there.
    effect.host.in_data().frame_data = frame_data;
    ASSERT_EQ(effect.call(RawCommand::FrameSetdown), 0);
    EXPECT_EQ((*find_instance(id))->read()->params.use_count(), params_holders - 1);
    effect.host.in_data().frame_data = nullptr;
}

// The output size goes to the host's signed fields: a restored source size of 2^31 pixels,
// beyond the output size parameters' range, is dropped when restored, and the clip's own size,
// which the load writes back before the size is read, answers; a size beyond them cached stays
// positive.
TEST_F(SampleClipEffect, FrameSetupNeverHandsTheHostANegativeSize) {
    // 2^31 is 2147483648, one more than the largest signed 32-bit value, so a plain narrowing
    // would come out negative.
    const double huge = std::ldexp(1.0, 31);
    constexpr auto kLargest = std::numeric_limits<std::int32_t>::max();
    // The restored case expects the clip's own 320 by 240, the cached case the size limited to
    // 2147483647.
    const std::tuple<const char*, std::int32_t, std::int32_t> cases[] = {{"restored", 320, 240},
                                                                         {"cached", kLargest, kLargest}};
    for (const auto& [how, want_w, want_h] : cases) {
        SCOPED_TRACE(how);
        auto instance = *find_instance(effect.sequence_id());
        if (std::string_view(how) == "restored") {
            auto p = *instance->read()->params->read();
            p.source_width = p.source_height = static_cast<std::uint64_t>(huge);
            // With the output size parameters erased, the size has to come from the source size
            // under test.
            p.f64_values.erase(ParamId::OutputWidth);
            p.f64_values.erase(ParamId::OutputHeight);
            // The round trip through the saved form is what drops the oversized value; writing it
            // straight into the cache, as the other case does, would skip that step.
            const auto decoded = decode_instance(encode_instance(1, p, std::nullopt));
            ASSERT_TRUE(decoded.has_value());
            *instance->read()->params->write() = decoded->params;
        } else {
            // The write lock lasts to the end of this branch, so it is gone before FrameSetup
            // reads the parameters.
            auto p = instance->read()->params->write();
            p->source_width = p->source_height = static_cast<std::uint64_t>(huge);
            p->f64_values.erase(ParamId::OutputWidth);
            p->f64_values.erase(ParamId::OutputHeight);
        }
        ASSERT_EQ(effect.call(RawCommand::FrameSetup, nullptr, &output->world()), 0);
        EXPECT_EQ(effect.host.out_data().width, want_w);
        EXPECT_EQ(effect.host.out_data().height, want_h);
        effect.host.in_data().frame_data = effect.host.out_data().frame_data;
        ASSERT_EQ(effect.call(RawCommand::FrameSetdown), 0);
        effect.host.in_data().frame_data = nullptr;
    }
}

// No footage layer means no project to render. That is not an error: the call returns 0 and leaves
// the frame data null, so there is nothing to set down.
TEST_F(Commands, FrameSetupWithoutAProjectHandsOutNothing) {
    effect.new_instance();
    auto& world = effect.host.add_world({.width = 64, .height = 64});
    ASSERT_EQ(effect.call(RawCommand::FrameSetup, nullptr, &world.world()), 0);
    EXPECT_EQ(effect.host.out_data().frame_data, nullptr);
}

TEST_F(Commands, AnIdNoLongerInTheMapAnswersAnError) {
    effect.new_instance();
    // The sequence handle keeps its id while the map loses the entry, so the lookup fails and the
    // command returns 512.
    clear_instances();
    auto& world = effect.host.add_world({.width = 64, .height = 64});
    EXPECT_EQ(effect.call(RawCommand::FrameSetup, nullptr, &world.world()), 512);
}

TEST(HostTimes, AddExactlyOrThroughSeconds) {
    EXPECT_EQ(add_host_times(2, 1, 5, 1), (std::pair<std::int32_t, std::uint32_t>{7, 1}));
    // 1/30 + 1/25 is 5/150 + 6/150 = 11/150, exact over the least common scale.
    EXPECT_EQ(add_host_times(1, 30, 1, 25), (std::pair<std::int32_t, std::uint32_t>{11, 150}));
    const auto [value, scale] = add_host_times(1, 0, 1, 2);  // a zero scale: through seconds
    (void)value;
    EXPECT_GT(scale, 0u);
}

// Render set-up and saving of one instance from several host threads at once.
TEST_F(SampleClipEffect, SetUpAndFlattenFromSeveralThreads) {
    ASSERT_EQ(pre_render(), 0);  // the first load, once
    effect.host.release_pre_render_data();
    const auto template_in = effect.host.in_data();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own in and out records, which is why effect_main is called
            // directly. The instance map, the parameter records and the output world stay shared.
            auto in = template_in;
            abi::OutData out{};
            std::vector<abi::ParamDef*> params = effect.host.params().pointers();
            for (int i = 0; i < 10; ++i) {
                out = {};
                // Even threads set frames up and down, odd ones flatten, so both kinds of work
                // meet on the same state.
                if (t % 2 == 0) {
                    if (effect_main(static_cast<std::uint32_t>(RawCommand::FrameSetup), &in, &out, params.data(),
                                    &output->world(), nullptr) != 0)
                        ++failures;
                    in.frame_data = out.frame_data;
                    if (effect_main(static_cast<std::uint32_t>(RawCommand::FrameSetdown), &in, &out, params.data(),
                                    nullptr, nullptr) != 0)
                        ++failures;
                    in.frame_data = nullptr;
                } else {
                    if (effect_main(static_cast<std::uint32_t>(RawCommand::GetFlattenedSequenceData), &in, &out,
                                    params.data(), nullptr, nullptr) != 0)
                        ++failures;
                    // The flattened handle belongs to the caller, so each round frees its own.
                    if (out.sequence_data != nullptr) effect.host.heap().dispose(out.sequence_data);
                }
            }
        });
    }
    // The threads refer to locals of this test, so they are joined before the count is read and
    // those locals go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vantorix_adobe::testing
