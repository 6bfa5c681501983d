/*
 * Sends the effect UserChangedParam for one parameter at a time and checks what that leaves in the
 * instance registry, the cached parameters, the host's records and the host's scene. The fixture
 * starts on the instance named by id; a stabilisation change can move the effect to a copy, so
 * what follows such a change is looked up through effect.sequence_id(). Tests that need a loaded
 * manager call load() before the change. The tests without the fixture check the speed list, the
 * camera options and the stabilisation set directly, and the camera button on an instance that has
 * loaded nothing.
 */
#include "render_fixture.hpp"
#include "vantorix_adobe/lib/param_change.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vbase/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantorix_adobe::testing {
namespace {

// The optional is empty for a parameter that has no index. value_or(0) lets the helper return
// after reporting that, where a dereference would be undefined.
std::int32_t index_of(ParamId id) {
    const auto index = param_index_of(id);
    EXPECT_TRUE(index.has_value()) << vantorix_plugin_base::param_id_name(id);
    return static_cast<std::int32_t>(index.value_or(0));
}

// Returns a copy, so a later change does not show in a result already taken, and no access to the
// instance outlasts the call. The id must name a live instance, because the lookup is dereferenced
// unchecked.
InstanceParams params_of(std::uint64_t id) { return *(*find_instance(id))->read()->params->read(); }

class ParamChange : public SampleRender {
protected:
    std::int32_t change(ParamId id) {
        std::int32_t index = index_of(id);
        return effect.call(RawCommand::UserChangedParam, &index);
    }
    // A reference to the host's own record: tests write to it what the user set, and read from it
    // what the effect pushed back.
    abi::ParamDef& record(ParamId id) { return effect.host.params().record(static_cast<std::size_t>(index_of(id))); }
    // The manager loaded once, as the first frame loads it.
    void load() {
        auto& in = world(kArgb32);
        ASSERT_NE(pre_render(in), nullptr);
        effect.host.release_pre_render_data();
    }
};

// Three changes in a row: DisableStretch leaves the effect on its instance, OutputWidth moves it
// to a copy, and Fov stays on that copy because it already belongs to this effect alone.
TEST_F(ParamChange, TheFirstStabilizationChangeOfAFreshInstanceCopiesItOnce) {
    const std::size_t before = instance_count();
    ASSERT_EQ(change(ParamId::DisableStretch), 0);
    EXPECT_EQ(effect.sequence_id(), id);
    EXPECT_EQ(instance_count(), before);

    (*find_instance(id))->read()->params->write()->source_width = 640;
    ASSERT_EQ(change(ParamId::OutputWidth), 0);
    const std::uint64_t copy = effect.sequence_id();
    EXPECT_NE(copy, id);
    EXPECT_EQ(instance_count(), before + 1);
    EXPECT_TRUE(find_instance(id).has_value());  // the original stays
    // The 640 written to the original does not travel with the copy, which starts without a known
    // source width.
    EXPECT_EQ(params_of(copy).source_width, 0u);
    EXPECT_TRUE((*find_instance(copy))->read()->vantorix->instance_id_unique);

    // The copy is marked unique, so a second stabilisation change makes no further instance.
    ASSERT_EQ(change(ParamId::Fov), 0);
    EXPECT_EQ(effect.sequence_id(), copy);
    EXPECT_EQ(instance_count(), before + 1);
}

TEST_F(ParamChange, TheIntegrationMethodNeitherCopiesNorClaims) {
    const std::size_t before = instance_count();
    const std::string identity = params_of(id).instance_id;
    ASSERT_EQ(change(ParamId::IntegrationMethod), 0);
    EXPECT_EQ(effect.sequence_id(), id);
    EXPECT_EQ(instance_count(), before);
    // The flag has to stay false: were it set here, the Smoothness change below would find the
    // instance already claimed and make no copy.
    EXPECT_FALSE((*find_instance(id))->read()->vantorix->instance_id_unique);
    EXPECT_EQ(params_of(id).instance_id, identity);
    // So the next stabilisation change still gives the effect a copy of its own.
    ASSERT_EQ(change(ParamId::Smoothness), 0);
    EXPECT_NE(effect.sequence_id(), id);
}

TEST_F(ParamChange, EveryCachedValueButTheChangedOneGoesBackToTheHost) {
    load();
    {
        // The braces end the write access before change() runs, which works on the same
        // parameters.
        auto params = (*find_instance(id))->read()->params->write();
        params->f64_values[ParamId::Fov] = 1.5;
        params->f64_values[ParamId::Smoothness] = 0.2;
        params->bool_values[ParamId::ToggleOverview] = true;
    }
    // The host's values are set apart from the cached ones to show the direction of each update:
    // Fov goes from 1.0 to the cached 1.5, while Smoothness keeps the user's 0.7 and loses its
    // cached 0.2.
    record(ParamId::Fov).u.float_slider.value = 1.0;
    record(ParamId::Smoothness).u.float_slider.value = 0.7;  // what the user set
    record(ParamId::ToggleOverview).u.checkbox.value = 0;
    ASSERT_EQ(change(ParamId::Smoothness), 0);
    EXPECT_DOUBLE_EQ(record(ParamId::Fov).u.float_slider.value, 1.5);
    EXPECT_EQ(record(ParamId::ToggleOverview).u.checkbox.value, 1);
    EXPECT_DOUBLE_EQ(record(ParamId::Smoothness).u.float_slider.value, 0.7);
    const auto params = params_of(effect.sequence_id());
    EXPECT_FALSE(params.f64_values.contains(ParamId::Smoothness));
    EXPECT_EQ(params.f64_values.at(ParamId::Fov), 1.5);
}

TEST_F(ParamChange, TheKeyframeChoiceReachesTheKeyframeStore) {
    load();
    // The host's record already holds the new value when the change is announced, so it is set
    // before the call.
    record(ParamId::UseVantorixsKeyframes).u.checkbox.value = 1;
    ASSERT_EQ(change(ParamId::UseVantorixsKeyframes), 0);
    EXPECT_TRUE((*find_instance(effect.sequence_id()))->read()->vantorix->param_keyframes->read()->values->use_project_keyframes);
}

TEST_F(ParamChange, TheSpeedRampFollowsTheTimeRemappedLayer) {
    load();
    auto& scene = effect.host.scene();
    auto& l = scene.layers[static_cast<std::size_t>(layer)];
    l.flags = 0x400;
    // 16/10 of a second, which is 48 frames at 30 a second, as many as the stream gets values
    // below.
    l.duration = {16, 10};
    const int stream = scene.add_stream(layer, 7, 5, testhost::AegpScene::one_d(0.0));
    // Half speed for four frames, then the remapped time stands still.
    for (int i = 0; i < 48; ++i)
        scene.streams[static_cast<std::size_t>(stream)].values_at[i] = testhost::AegpScene::one_d(std::min(i, 4) / 60.0);
    (*find_instance(id))->read()->params->write()->bool_values[ParamId::StabilizationSpeedRamp] = true;
    ASSERT_EQ(change(ParamId::Fov), 0);
    const auto speeds = params_of(effect.sequence_id()).video_speeds;
    // Entry 0 is 100. Frames 1 to 4 each advance 1/60 s in 1/30 s, which is 50 percent. Frame 5
    // repeats the value of frame 4, and that flat step ends the list at five entries.
    ASSERT_EQ(speeds.size(), 5u);
    EXPECT_DOUBLE_EQ(speeds[0], 100.0);
    for (std::size_t i = 1; i < speeds.size(); ++i) EXPECT_NEAR(speeds[i], 50.0, 1e-9);
    EXPECT_TRUE(scene.leak_report().empty());

    // The ramp switched off empties the list.
    (*find_instance(effect.sequence_id()))->read()->params->write()->bool_values[ParamId::StabilizationSpeedRamp] = false;
    ASSERT_EQ(change(ParamId::Fov), 0);
    EXPECT_TRUE(params_of(effect.sequence_id()).video_speeds.empty());
}

TEST(SpeedList, EndsAtAFlatStepAFailedReadOrTheLayersEnd) {
    // At 10 frames a second each step of 0.1 s advances the remapped time by 0.2 s, hence 200; the
    // first entry has no predecessor and is 100.
    const auto ramp = [](double t) { return RemapSample{true, 2.0 * t}; };
    EXPECT_EQ(sample_speed_list(10.0, 4, ramp), (std::vector<double>{100.0, 200.0, 200.0, 200.0}));
    // The value stops at 0.2, so frames 0, 1 and 2 give entries and the unchanged value at 0.3
    // ends the list.
    EXPECT_EQ(sample_speed_list(10.0, 100, [](double t) { return RemapSample{true, std::min(t, 0.2)}; }),
              (std::vector<double>{100.0, 100.0, 100.0}));
    // The first member tells whether the read succeeded: the sample at 0.3 fails and ends the list
    // after three entries.
    EXPECT_EQ(sample_speed_list(10.0, 100, [](double t) { return RemapSample{t < 0.25, t}; }),
              (std::vector<double>{100.0, 100.0, 100.0}));
    // A value that is not a single number is skipped; the next one is measured from the last one read.
    const auto gap = [](double t) { return t > 0.05 && t < 0.15 ? RemapSample{true, std::nullopt} : RemapSample{true, t}; };
    // Frame 1 gives no number and no entry. Frame 2 is 0.2 s on from frame 0 in both times, hence
    // 100; divided by a single frame's 0.1 s it would be 200.
    EXPECT_EQ(sample_speed_list(10.0, 3, gap), (std::vector<double>{100.0, 100.0}));
}

TEST_F(ParamChange, CreateCameraAddsBothCamerasWithTheirKeyframes) {
    load();
    effect.host.in_data().current_time = 5;
    ASSERT_EQ(change(ParamId::CreateCamera), 0);
    auto& scene = effect.host.scene();
    ASSERT_EQ(scene.cameras.size(), 2u);
    EXPECT_EQ(scene.cameras[0].name, "Original camera");
    EXPECT_EQ(scene.cameras[1].name, "Smoothed camera");
    EXPECT_EQ(scene.layers[static_cast<std::size_t>(scene.cameras[0].layer)].flags & 1u, 0u);

    // Keyed by layer and stream kind, where 10 is the orientation and 11 the zoom. The values
    // point into scene.batches, so nothing may add a batch while the map is in use.
    std::map<std::pair<int, std::int32_t>, const testhost::AegpScene::Batch*> batches;
    for (const auto& batch : scene.batches) {
        const auto& s = scene.streams[static_cast<std::size_t>(batch.stream)];
        batches[{s.layer, s.kind}] = &batch;
        EXPECT_TRUE(batch.ended && batch.committed);
    }
    for (const auto& camera : scene.cameras) {
        SCOPED_TRACE(camera.name);
        // operator[] inserts a null pointer for a missing key, so a batch that was not written is
        // caught by the assertion below.
        const auto* orientation = batches[{camera.layer, 10}];
        ASSERT_NE(orientation, nullptr);
        EXPECT_EQ(orientation->keys.size(), 48u);
        EXPECT_EQ(orientation->keys[1].first.value, 1);  // frame 1 at the host's 30 fps
        // The clip has one lens: one zoom at the current time.
        const auto* zoom = batches[{camera.layer, 11}];
        ASSERT_NE(zoom, nullptr);
        ASSERT_EQ(zoom->keys.size(), 1u);
        // The current time set before the change, not the start of the clip.
        EXPECT_EQ(zoom->keys[0].first.value, 5);
    }
    // The two cameras carry different paths.
    const auto* original = batches[std::pair{scene.cameras[0].layer, 10}];
    const auto* smoothed = batches[std::pair{scene.cameras[1].layer, 10}];
    EXPECT_NE(original->keys[20].second, smoothed->keys[20].second);
    EXPECT_TRUE(scene.leak_report().empty());
}

TEST(CameraOptions, AreOneLineOfJson) {
    const auto options = nlohmann::json::parse(camera_options(true, false));
    EXPECT_EQ(options["original"]["euler_angles"], true);
    EXPECT_EQ(options["stabilized"]["euler_angles"], false);
    EXPECT_TRUE(options["zooming"].is_object() && options["zooming"].empty());
}

TEST(StabilizationSet, HoldsTheSeventeenMembers) {
    // Every id is tried, so a member too many fails as well as one missing. The list holds the
    // numeric ids, so renumbering the ids shows here too.
    std::vector<int> members;
    for (std::uint32_t i = 0; i < vantorix_plugin_base::kParamIdCount; ++i)
        if (in_stabilization_set(static_cast<ParamId>(i))) members.push_back(static_cast<int>(i));
    EXPECT_EQ(members, (std::vector<int>{17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 32, 33, 36, 37, 38, 39}));
}

TEST(CreateCameraWithoutManager, MakesNoLayerAndSucceeds) {
    HostedEffect effect{abi::kApplIdAfterEffects};
    effect.start();
    effect.new_instance();
    // Has to follow effect.start(), whose parameter setup fills the index that is dereferenced
    // here.
    std::int32_t index = static_cast<std::int32_t>(*param_index_of(ParamId::CreateCamera));
    EXPECT_EQ(effect.call(RawCommand::UserChangedParam, &index), 0);
    EXPECT_TRUE(effect.host.scene().cameras.empty());
}

}  // namespace
}  // namespace vantorix_adobe::testing
