/*
 * Checks how parameter values move between a host, a plugin instance and a manager, with a fake
 * host standing in for the real one. In one direction, host values are cached as keyframes in the
 * instance's record, and installing that record lets a manager's keyframe store answer from it. In
 * the other, a loaded project's settings are written back into the host's parameters. The
 * remaining tests cover the look for changed keyframes, the switching of the host's controls and
 * the speed table. Host and cached units differ: Smoothness 50 in the host is 0.5 in the cache.
 */
#include "fake_host.hpp"
#include "vantorix_plugin_base/host_values.hpp"

#include <gtest/gtest.h>

namespace vantorix_plugin_base {
namespace {

using testing::FakeHost;
using KT = vantorix_core::keyframes::KeyframeType;
using vantorix_core::keyframes::KeyframeSeries;

// Gives a copy of one kind's cached keyframes. The shared pointer taken from the record keeps that
// caching alive after the read guard is gone. A kind that was not stored comes back as an empty
// series, so callers test for absence with empty().
KeyframeSeries series(const BaseInstance& base, KT kind) {
    const auto values = base.param_keyframes->read()->values;
    const auto it = values->store.keyframes.find(kind);
    return it == values->store.keyframes.end() ? KeyframeSeries{} : it->second;
}

// A caching of `store` as the instance's latest.
void publish(BaseInstance& base, vantorix_core::keyframes::KeyframeStore store, bool use_project_keyframes = false) {
    // The record receives a whole new immutable object instead of an edit in place, so whoever
    // holds the previous caching keeps seeing its values.
    base.param_keyframes->write()->replace(
        std::make_shared<const ParamKeyframeValues>(ParamKeyframeValues{std::move(store), use_project_keyframes}));
}

TEST(CacheKeyframedParams, StoredValuesPerParameter) {
    FakeHost host;
    host.values[ParamId::Smoothness] = 50.0;
    host.values[ParamId::LensCorrectionStrength] = 80.0;
    host.values[ParamId::ZoomLimit] = 120.0;
    host.values[ParamId::AdditionalYaw] = 3.0;
    host.values[ParamId::AdditionalPitch] = -2.0;
    BaseInstance base;
    // Ten frames are asked for, but no parameter here is animated, so each one is expected to give
    // a single keyframe at time 0 and not ten equal ones.
    cache_keyframed_params(base, host, true, 10, 30.0);
    struct Row {
        KT kind;
        double value;
    };
    // VideoSpeed is not read unless keyframed: the host's 100 would be 1.0 as well, but a
    // host value of 50 is not taken either.
    for (const Row& row : {Row{KT::Fov, 1.0}, Row{KT::MaxZoom, 120.0}, Row{KT::SmoothingParamSmoothness, 0.5},
                           Row{KT::LensCorrectionStrength, 0.8}, Row{KT::LockHorizonAmount, 0.0},
                           Row{KT::LockHorizonRoll, 0.0}, Row{KT::VideoSpeed, 1.0}, Row{KT::VideoRotation, 0.0},
                           Row{KT::AdditionalRotationX, 3.0}, Row{KT::AdditionalRotationY, -2.0}}) {
        const auto s = series(base, row.kind);
        // Has to stop the test on failure, because the next lines dereference begin(), which an
        // empty series does not allow.
        ASSERT_EQ(s.size(), 1u) << static_cast<int>(row.kind);
        EXPECT_EQ(s.begin()->first, 0);
        EXPECT_EQ(s.begin()->second.value, row.value) << static_cast<int>(row.kind);
    }
    // The flag passed to the caching travels with the values in the same record.
    EXPECT_TRUE(base.param_keyframes->read()->values->use_project_keyframes);
}

TEST(CacheKeyframedParams, KeyframedParametersFrameByFrame) {
    FakeHost host;
    host.curves[ParamId::Fov] = {1.0, 1.1, 1.2, 1.3};
    host.curves[ParamId::VideoSpeed] = {50.0, 200.0};
    BaseInstance base;
    // fps 1.0 (what 0 becomes): frame i at i seconds.
    cache_keyframed_params(base, host, false, 4, 1.0);
    const auto fov = series(base, KT::Fov);
    ASSERT_EQ(fov.size(), 4u);
    // Frame 3 at 1 fps lies at 3 s, which is 3'000'000 µs, and holds the fourth entry of the
    // curve.
    EXPECT_EQ(fov.at(3'000'000).value, 1.3);
    const auto speed = series(base, KT::VideoSpeed);
    // The curve has two entries but four frames were asked for, so four keyframes are expected.
    // The values are percentages: 50 is cached as 0.5, and frame 2, past the end of the curve,
    // still reads 200 and is cached as 2.0.
    ASSERT_EQ(speed.size(), 4u);
    EXPECT_EQ(speed.at(0).value, 0.5);
    EXPECT_EQ(speed.at(2'000'000).value, 2.0);

    // At 30 fps frame 1 lands at round(1 / 30 s) = 33333 µs.
    cache_keyframed_params(base, host, false, 2, 30.0);
    EXPECT_TRUE(series(base, KT::Fov).contains(33'333));

    base.cache_keyframes_every_frame = false;
    // An animated parameter gets no keyframe at all when caching by frame is off, not even its
    // value at frame 0. The series cached by the previous call must be gone too, since each
    // caching replaces the one before.
    cache_keyframed_params(base, host, false, 4, 1.0);
    EXPECT_TRUE(series(base, KT::Fov).empty());
    base.cache_keyframes_every_frame = true;
    // With caching by frame on again but a frame count of 0, there is no frame to store, which
    // also leaves the series empty.
    cache_keyframed_params(base, host, false, 0, 1.0);
    EXPECT_TRUE(series(base, KT::Fov).empty());
    // A failing read stores nothing for that parameter, and the rest still arrive.
    host.fail(testing::Op::GetF64, ParamId::Smoothness);
    cache_keyframed_params(base, host, false, 1, 1.0);
    EXPECT_TRUE(series(base, KT::SmoothingParamSmoothness).empty());
    EXPECT_EQ(series(base, KT::MaxZoom).size(), 1u);
}

// The look at one frame for keyframes changed since the caching: a changed value of the frame
// is seen, whatever the parameter's scale; nothing is, where the caching cannot tell.
TEST(KeyframesChangedAt, SeesAChangedValueOfTheFrame) {
    struct Row {
        const char* what;
        ParamId id;
        // Index into the host's curve that is altered after the caching; frame_asked is the frame
        // the look is made at, and the two differ in the rows that expect no change.
        std::size_t frame_changed;
        std::uint64_t frame_asked;
        bool every_frame;
        bool read_fails;
        bool changed;
    };
    const Row rows[] = {
        {"a changed Fov at the frame", ParamId::Fov, 2, 2, true, false, true},
        {"a changed Smoothness, cached as a fraction", ParamId::Smoothness, 1, 1, true, false, true},
        {"a change at another frame only", ParamId::Fov, 3, 1, true, false, false},
        {"a frame past the caching", ParamId::Fov, 3, 9, true, false, false},
        {"keyframes not cached frame by frame", ParamId::Fov, 2, 2, false, false, false},
        {"a read that fails", ParamId::Fov, 2, 2, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeHost host;
        host.curves[row.id] = {10.0, 20.0, 30.0, 40.0};
        // A second animated parameter that stays as it was cached, so it must not be reported as a
        // change in any row.
        host.curves[ParamId::Rotation] = {1.0, 2.0, 3.0, 4.0};
        BaseInstance base;
        base.cache_keyframes_every_frame = row.every_frame;
        cache_keyframed_params(base, host, false, 4, 30.0);
        // Before anything is altered the look must find no difference, even at a frame past the
        // caching or with caching by frame off.
        EXPECT_FALSE(keyframes_changed_at(base, host, row.frame_asked, 30.0));
        // The step is in host units. For Smoothness at frame 1 it goes from 20 to 20.5, so the
        // cached fraction 0.2 has to be compared with 0.205.
        host.curves[row.id][row.frame_changed] += 0.5;
        // Set only after the caching, so the cache is complete and it is the look itself that
        // cannot read the value. The answer is then no change.
        if (row.read_fails) host.fail(testing::Op::GetF64At, row.id);
        EXPECT_EQ(keyframes_changed_at(base, host, row.frame_asked, 30.0), row.changed);
    }
}

// A manager's store given the instance's caching of Fov 1.5.
class ParamKeyframeProviders : public ::testing::Test {
protected:
    ParamKeyframeProviders() {
        // The order matters: the store answers from the caching it is given at installation, so
        // the values must be published first.
        cached.set(KT::Fov, 0, 1.5);
        publish(base, cached);
        install_keyframe_store(base.param_keyframes, manager_store);
    }
    BaseInstance base;
    vbase::Shared<vantorix_core::keyframes::KeyframeStore> manager_store =
        vbase::make_shared_locked<vantorix_core::keyframes::KeyframeStore>();
    // Working copy that tests extend and publish again. Editing it alone changes neither the
    // instance nor the manager.
    vantorix_core::keyframes::KeyframeStore cached;
};

TEST_F(ParamKeyframeProviders, ProjectKeyframesWinWhenAsked) {
    // The manager now has a Fov of its own, but the record does not ask for project keyframes, so
    // the instance's 1.5 still answers.
    manager_store->write()->set(KT::Fov, 0, 0.9);
    EXPECT_EQ(manager_store->read()->value_at_video_timestamp(KT::Fov, 0.0), 1.5);
    // A kind the instance lacks: the manager's own keyframes.
    manager_store->write()->set(KT::MaxZoom, 0, 110.0);
    EXPECT_EQ(manager_store->read()->value_at_video_timestamp(KT::MaxZoom, 0.0), 110.0);
    EXPECT_EQ(manager_store->read()->value_at_video_timestamp(KT::LockHorizonRoll, 0.0), std::nullopt);
    set_use_project_keyframes(*base.param_keyframes->write(), true);
    // Changing the flag in the record does not reach the manager by itself; the record has to be
    // installed again.
    install_keyframe_store(base.param_keyframes, manager_store);
    EXPECT_EQ(manager_store->read()->value_at_video_timestamp(KT::Fov, 0.0), 0.9);
    cached.set(KT::VideoRotation, 0, 90.0);
    publish(base, cached, true);
    install_keyframe_store(base.param_keyframes, manager_store);
    // Preferring project keyframes is no exclusion of the instance's: the manager has no
    // VideoRotation, so the instance's 90 answers.
    EXPECT_EQ(manager_store->read()->value_at_video_timestamp(KT::VideoRotation, 0.0), 90.0);

    // A copied instance has its own record with the same contents.
    BaseInstance copy = base;
    cached.set(KT::Fov, 0, 2.0);
    publish(copy, cached, true);
    // Publishing 2.0 to the copy must leave the original's 1.5 alone, which would fail if both
    // shared one record.
    EXPECT_EQ(base.param_keyframes->read()->values->store.value_at_video_timestamp(KT::Fov, 0.0), 1.5);
    EXPECT_TRUE(copy.param_keyframes->read()->values->use_project_keyframes);
}

// A manager answers from the caching it was given, whatever the instance caches later, until it
// is given the next one: its frames never mix two cachings.
TEST_F(ParamKeyframeProviders, AnswersFromTheCachingItWasGiven) {
    const vantorix_core::keyframes::KeyframeStore snapshot = *manager_store->read();
    cached.set(KT::Fov, 0, 2.5);
    publish(base, cached);
    set_use_project_keyframes(*base.param_keyframes->write(), true);
    EXPECT_EQ(manager_store->read()->value_at_video_timestamp(KT::Fov, 0.0), 1.5);
    install_keyframe_store(base.param_keyframes, manager_store);
    // The flag set above is now in force as well, but the manager holds no Fov of its own, so the
    // instance's new value is used.
    EXPECT_EQ(manager_store->read()->value_at_video_timestamp(KT::Fov, 0.0), 2.5);
    // A copy of the store taken before (as a computation's snapshot) keeps the values it had.
    EXPECT_EQ(snapshot.value_at_video_timestamp(KT::Fov, 0.0), 1.5);
}

TEST(WriteBack, ProjectValuesIntoTheParameters) {
    vantorix_core::CoreManager manager;
    {
        // The guard lives in a block of its own so that it is released before the write back reads
        // the same parameters.
        auto p = manager.params->write();
        p->fov = 1.2;
        p->max_zoom.reset();
        p->lens_correction_amount = 1.5;
        p->additional_rotation = {4.0, 5.0, 6.0};
        p->video_rotation = 90.0;
    }
    {
        auto s = manager.smoothing->write();
        s->current().set_parameter("smoothness", 0.3);
        // Amount and roll are set while the lock is off, to show that the host then receives 0 for
        // both and not 30 and 7.
        s->horizon_lock = {.amount = 30.0, .roll = 7.0, .enabled = false};
    }
    manager.gyro->write()->integration_method = 4;
    manager.stabilization->write()->interpolation = vantorix_core::stabilization::InterpolationKind::Mitchell;
    manager.input->write()->preset_name = "Preset A";
    manager.keyframes->write()->set(KT::Fov, 500'000, 1.1);
    // A kind that must not be passed on to the host as a keyframe, unlike the Fov one above.
    manager.keyframes->write()->set(KT::BackgroundMargin, 0, 0.2);
    BaseInstance base;
    // The output size written to the host is the instance's, not one set on the manager.
    base.output_width = 1280;
    base.output_height = 720;
    FakeHost host;
    ASSERT_TRUE(write_back_project_values(base, host, manager));
    EXPECT_DOUBLE_EQ(host.f64(ParamId::Fov), 1.2);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::Smoothness), 30.0);
    // A project without a zoom limit is written as 0.
    EXPECT_DOUBLE_EQ(host.f64(ParamId::ZoomLimit), 0.0);
    // An amount of 1.5 would be 150 percent; the value written stops at 100.
    EXPECT_DOUBLE_EQ(host.f64(ParamId::LensCorrectionStrength), 100.0);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::HorizonLockAmount), 0.0);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::HorizonLockRoll), 0.0);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::AdditionalYaw), 4.0);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::AdditionalPitch), 5.0);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::Rotation), 90.0);
    EXPECT_EQ(std::get<std::int32_t>(host.values[ParamId::IntegrationMethod]), 4);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::OutputWidth), 1280.0);
    EXPECT_DOUBLE_EQ(host.f64(ParamId::OutputHeight), 720.0);
    EXPECT_EQ(std::get<std::int32_t>(host.values[ParamId::Interpolation]), 5);
    // Switched on because the manager holds keyframes; the second write back, after they are
    // cleared, switches it off.
    EXPECT_TRUE(std::get<bool>(host.values[ParamId::UseVantorixsKeyframes]));
    EXPECT_EQ(host.text(ParamId::LoadedPreset), "Preset A");
    EXPECT_EQ(host.text(ParamId::LoadedLens), manager.lens->read()->display_name());
    // Only the adjustable kinds reach the host's keyframe operation.
    ASSERT_EQ(host.keyframes.size(), 1u);
    EXPECT_EQ(host.keyframes[0].id, ParamId::Fov);
    EXPECT_EQ(host.keyframes[0].timestamp_us, 500'000);

    manager.smoothing->write()->horizon_lock.enabled = true;
    manager.keyframes->write()->keyframes.clear();
    // A new host, so that nothing checked below can be left over from the first write back.
    FakeHost second;
    ASSERT_TRUE(write_back_project_values(base, second, manager));
    EXPECT_DOUBLE_EQ(second.f64(ParamId::HorizonLockAmount), 30.0);
    EXPECT_DOUBLE_EQ(second.f64(ParamId::HorizonLockRoll), 7.0);
    EXPECT_FALSE(std::get<bool>(second.values[ParamId::UseVantorixsKeyframes]));

    // The first failing write ends it.
    FakeHost failing;
    failing.fail(testing::Op::SetF64, ParamId::ZoomLimit);
    EXPECT_FALSE(write_back_project_values(base, failing, manager));
    // Fov is written before ZoomLimit and LensCorrectionStrength after it, so the counts show
    // where the sequence stopped. The Fov write has already happened by then.
    EXPECT_EQ(failing.write_count(ParamId::Fov), 1u);
    EXPECT_EQ(failing.write_count(ParamId::LensCorrectionStrength), 0u);
}

// The project's speed keyframes reach the host at played time, through a speed table built
// for them from the clip's speed; the manager keeps no table afterwards.
TEST(WriteBack, SpeedKeyframesAtPlayedTime) {
    vantorix_core::CoreManager manager;
    {
        auto p = manager.params->write();
        // At 10 fps the five frames lie 100'000 µs apart, so both keyframes below sit on the last
        // one, at 400'000 µs.
        p->fps = 10.0;
        p->num_frames = 5;
    }
    manager.keyframes->write()->set(KT::VideoSpeed, 400'000, 2.0);
    manager.keyframes->write()->set(KT::Fov, 400'000, 1.5);
    BaseInstance base;
    FakeHost host;
    ASSERT_TRUE(write_back_project_values(base, host, manager));
    ASSERT_EQ(host.keyframes.size(), 2u);
    for (const auto& keyframe : host.keyframes) {
        SCOPED_TRACE(param_id_name(keyframe.id));
        // At speed 2 the clip reaches 400'000 µs after 200'000 µs of playing. Only the speed
        // keyframe is moved to that time; the Fov one keeps its own.
        EXPECT_EQ(keyframe.timestamp_us, keyframe.id == ParamId::VideoSpeed ? 200'000 : 400'000);
    }
    EXPECT_FALSE(manager.params->read()->timestamp_map);
}

TEST(LoadedState, ControlsStatusAndButton) {
    for (const bool loaded : {true, false}) {
        FakeHost host;
        set_loaded_state(host, loaded);
        // Checked before the lookups below, because operator[] adds a missing control as false,
        // which would pass unnoticed in the unloaded case.
        EXPECT_EQ(host.enabled.size(), 18u);
        for (const ParamId id : kLoadedStateControls) EXPECT_EQ(host.enabled[id], loaded) << param_id_name(id);
        // This control is not switched in either state.
        EXPECT_FALSE(host.enabled.contains(ParamId::InputRotation));
        EXPECT_EQ(host.text(ParamId::Status), loaded ? "OK" : "Project not loaded");
        EXPECT_EQ(host.labels[ParamId::OpenVantorix], loaded ? "Open in Vantorix" : "Open Vantorix");
    }
    // A failing control is skipped; the rest are still switched.
    FakeHost host;
    host.fail(testing::Op::SetEnabled, ParamId::Fov);
    set_loaded_state(host, true);
    EXPECT_EQ(host.enabled.size(), 17u);
    EXPECT_EQ(host.text(ParamId::Status), "OK");
}

TEST(SpeedTimestamps, TableFollowsTheSpeed) {
    vantorix_core::StabilizationParams params;
    vantorix_core::keyframes::KeyframeStore store;
    params.fps = 10.0;
    params.num_frames = 5;
    update_speed_timestamps(params, store, false, true);
    EXPECT_FALSE(params.timestamp_map);  // constant speed 1: nothing to map
    params.video_speed = 2.0;
    update_speed_timestamps(params, store, false, true);
    ASSERT_TRUE(params.timestamp_map);
    // Speed 2 halves the time: 400'000 µs in the clip is played at 200'000 µs.
    EXPECT_EQ(params.timestamp_map->at(400'000), 200'000);
    update_speed_timestamps(params, store, true, false);
    // Asked at twice the last frame's time of 400'000 µs, the table still answers with half.
    EXPECT_EQ(params.timestamp_map->at(800'000), 400'000);
}

}  // namespace
}  // namespace vantorix_plugin_base
