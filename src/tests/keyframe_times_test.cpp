// Keyframed values, frames and the exported camera at the times the host shows the clip: a comp
// of another rate than the clip's, a layer whose time is remapped, placed later or earlier in its
// comp, stretched or reversed, keyframe edits and changes of the layer's timing the host does not
// report, a project that stores its rate rounded, and a clip read out row by row.
#include "render_fixture.hpp"
#include "fxhostkit/suite.hpp"
#include "vantorix_adobe/lib/layer_time.hpp"
#include "vantorix_adobe/lib/render.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_core/gyro_export.hpp"
#include "vbase/numeric.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantorix_adobe::testing {
namespace {

using testhost::ParamStore;
using vantorix_core::keyframes::KeyframeType;

constexpr double kClipFps = 30.0;
constexpr std::uint64_t kClipFrames = 48;

std::int32_t index_of(ParamId id) { return static_cast<std::int32_t>(*param_index_of(id)); }

// A ramp of `per_second` a second from 0 at time 0, as two keys.
std::vector<ParamStore::Key> ramp(double per_second) { return {{0.0, 0.0}, {10.0, 10.0 * per_second}}; }

// A layer played at `speed` × the clip's own rate from its start, holding the clip's last
// frame after it.
std::vector<testhost::TimeKey> played_at(double speed) {
    const double clip_s = static_cast<double>(kClipFrames) / kClipFps;
    return {{0.0, 0.0}, {clip_s / speed, clip_s}};
}

class KeyframeTimes : public SampleRender {
protected:
    KeyframeTimes() { plain_layer(); }
    // The layer shows the clip at its own time, from its first frame to its last.
    void plain_layer() {
        auto& l = effect.host.scene().layers[static_cast<std::size_t>(layer)];
        l.flags = 0;
        l.offset = {0, 1};
        l.stretch = {1, 1};
        l.duration = {static_cast<std::int32_t>(kClipFrames), static_cast<std::uint32_t>(kClipFps)};
    }
    // Stretched to -100 % in place: the layer's time 0 at its end.
    void reverse() {
        auto& l = effect.host.scene().layers[static_cast<std::size_t>(layer)];
        l.stretch = {-1, 1};
        l.offset = l.duration;
    }
    int comp_item() {
        const auto& scene = effect.host.scene();
        return scene.comps[static_cast<std::size_t>(scene.layers[static_cast<std::size_t>(layer)].parent_comp)].item;
    }
    void set_comp_rate(std::int32_t fps) {
        auto& scene = effect.host.scene();
        scene.comps[static_cast<std::size_t>(scene.comp_of(comp_item()))].frame_duration = {1, static_cast<std::uint32_t>(fps)};
    }
    // The layer's time remapped by `keys`, the layer as long as the last key.
    void remap(const std::vector<testhost::TimeKey>& keys) {
        auto& scene = effect.host.scene();
        scene.layers[static_cast<std::size_t>(layer)].duration = {vbase::to_i32(std::round(keys.back().seconds * 3000)), 3000};
        scene.remap_layer(layer, keys);
    }
    void play_at(double speed) { remap(played_at(speed)); }
    std::int32_t change(ParamId id) {
        std::int32_t index = index_of(id);
        return effect.call(RawCommand::UserChangedParam, &index);
    }
    // SmartPreRender and SmartRender of comp frame `frame` of the effect whose sequence data is
    // `sequence`: the output's picture and the manager that rendered it.
    std::pair<std::vector<std::uint8_t>, ManagerRef> render(abi::Handle sequence, std::int32_t frame) {
        effect.sequence = sequence;
        effect.host.show_comp_frame(comp_item(), frame);
        make_worlds();
        auto* box = pre_render(*in_);
        EXPECT_NE(box, nullptr);
        if (box == nullptr) return {};
        ManagerRef manager = box->context.manager;
        EXPECT_EQ(smart_render(in_, out_, box), 0);
        effect.host.release_pre_render_data();
        return {picture(*out_), manager};
    }
    // FrameSetup and Render of comp frame `frame`, as a host that does not render smart asks
    // for it, and FrameSetdown: the output's picture.
    std::vector<std::uint8_t> legacy(abi::Handle sequence, std::int32_t frame) {
        effect.sequence = sequence;
        effect.host.show_comp_frame(comp_item(), frame);
        make_worlds();
        EXPECT_EQ(effect.call(RawCommand::FrameSetup, nullptr, &out_->world()), 0);
        void* frame_data = effect.host.out_data().frame_data;
        EXPECT_NE(frame_data, nullptr);
        EXPECT_EQ(legacy_render(*in_, *out_, frame_data), 0);
        effect.host.in_data().frame_data = frame_data;
        EXPECT_EQ(effect.call(RawCommand::FrameSetdown), 0);
        effect.host.in_data().frame_data = nullptr;
        return picture(*out_);
    }
    void make_worlds() {
        if (in_ != nullptr) return;
        in_ = &world(kArgb32);
        fill_pattern(*in_, kArgb32);
        out_ = &world(kArgb32);
    }
    // The comp frames of the effect's layer, at the clip's rate as the comp has it here.
    std::size_t layer_frames() {
        const auto& d = effect.host.scene().layers[static_cast<std::size_t>(layer)].duration;
        return static_cast<std::size_t>(std::ceil(static_cast<double>(d.value) / d.scale * kClipFps - 1e-6));
    }
    testhost::TestWorld* in_ = nullptr;
    testhost::TestWorld* out_ = nullptr;
    // A second effect on the layer, with the instance's cached interpolation.
    abi::Handle fresh_effect() {
        const std::uint64_t fresh = effect.new_instance();
        (*find_instance(fresh))->read()->params->write()->i32_values[ParamId::Interpolation] = 2;
        return effect.sequence;
    }
    void speed_ramp_on(abi::Handle sequence) {
        const std::uint64_t instance = HostedEffect::id_in(sequence);
        (*find_instance(instance))->read()->params->write()->bool_values[ParamId::StabilizationSpeedRamp] = true;
    }
    // The orientation keys of the two cameras made from `first` on: [pitch, -roll, yaw] by time.
    std::vector<std::map<double, testhost::AegpScene::Words>> cameras(std::size_t first) {
        const auto& scene = effect.host.scene();
        std::vector<std::map<double, testhost::AegpScene::Words>> keys;
        for (std::size_t c = first; c < scene.cameras.size(); ++c)
            keys.push_back(scene.keyframes_of(scene.cameras[c].layer, abi::kAegpStreamOrientation));
        return keys;
    }
    static double component(const testhost::AegpScene::Words& words, std::size_t i) {
        double value = 0.0;
        std::memcpy(&value, &words[i], sizeof value);
        return value;
    }
    // Degrees between two angles, the shorter way round.
    static double apart(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }
};

// A time the host takes exactly where a scale holds it, else rounded in the command's scale.
TEST(ExactHostTime, IsExactInTheCommandsScaleOrAMultipleOfIt) {
    constexpr double kMicro = 0.5e-6;
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    const struct {
        const char* name;
        double seconds, tolerance;
        std::int32_t step;
        std::uint32_t scale;
        HostTime expected;
    } cases[] = {
        {"a 30 fps frame in a 30 fps comp", 0.033333, kMicro, 1, 30, {1, 1, 30}},
        {"a 30 fps frame in a 24 fps comp", 0.033333, kMicro, 1, 24, {4, 5, 120}},
        {"a 60 fps frame in a comp of 29.97", 1.0 / 60.0, 1e-12, 100, 2997, {999, 2000, 59940}},
        {"before the layer's start", -0.033333, kMicro, 1, 24, {-4, 5, 120}},
        {"no multiple holds it", 1.0 / 3.0, 1e-15, 1, std::numeric_limits<std::uint32_t>::max() / 2,
         {vbase::to_i32(std::round(std::numeric_limits<std::uint32_t>::max() / 2 / 3.0)), 1,
          std::numeric_limits<std::uint32_t>::max() / 2}},
        {"beyond 32 bits", 1e9, kMicro, 1, 30, {kMax, 1, 30}},
        {"not a number", std::nan(""), kMicro, 1, 30, {0, 1, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exact_host_time(c.seconds, c.tolerance, c.step, c.scale), c.expected);
    }
}

// The caching of Additional pitch keyframed at 30°/s holds, at every clip frame, the host's
// value at the layer time at which the host shows that frame; and an edit the host does not
// report is seen by the next render, whatever comp frame shows the clip's frame. A layer
// stretched backwards gets commands of a negative time step; a remapping that reads no number
// shows the layer's own time there.
TEST_F(KeyframeTimes, AdditionalPitchIsReadAtTheLayerTimeThatShowsEachClipFrame) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    using LayerTime = double (*)(std::uint64_t clip_frame);
    const auto own_time = [](std::uint64_t i) { return static_cast<double>(i) / kClipFps; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::int32_t comp_fps;
        std::vector<testhost::TimeKey> remap;  // none: the layer's own time
        LayerTime layer_time;                  // at which the host shows clip frame i
        bool reversed = false;
        double tolerance = 0.0;  // degrees; 0: exact
    } cases[] = {
        {"24 fps comp", 24, {}, own_time},
        {"30 fps comp", 30, {}, own_time},
        {"60 fps comp", 60, {}, own_time},
        {"120 fps comp", 120, {}, own_time},
        {"30 fps comp, layer at half speed", 30, played_at(0.5),
         [](std::uint64_t i) { return 2.0 * static_cast<double>(i) / kClipFps; }},
        {"60 fps comp, layer at double speed", 60, played_at(2.0),
         [](std::uint64_t i) { return static_cast<double>(i) / (2.0 * kClipFps); }},
        {"30 fps comp, layer played backwards", 30, {{0.0, 1.6}, {1.6, 0.0}},
         [](std::uint64_t i) { return static_cast<double>(kClipFrames - i) / kClipFps; }},
        {"30 fps comp, layer stretched backwards and played backwards", 30, {{0.0, 1.6}, {1.6, 0.0}},
         [](std::uint64_t i) { return static_cast<double>(kClipFrames - i) / kClipFps; }, true},
        {"30 fps comp, layer stretched backwards at half speed", 30, played_at(0.5),
         [](std::uint64_t i) { return 2.0 * static_cast<double>(i) / kClipFps; }, true},
        // Clip time 0 shows at the layer's start, at its own time, and again a 0.1 ms later.
        {"30 fps comp, remapping no number at the layer's first frame", 30, {{0.0, nan}, {0.0001, 0.0}, {1.6, 1.55}},
         [](std::uint64_t i) {
             const double c = static_cast<double>(i) / kClipFps;
             return i == 0 ? 0.0 : std::min(0.0001 + c / 1.55 * 1.5999, 1.6);
         },
         false, 1e-4},
    };
    auto& params = effect.host.params();
    const std::int32_t pitch = index_of(ParamId::AdditionalPitch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_comp_rate(c.comp_fps);
        plain_layer();
        if (!c.remap.empty()) remap(c.remap);
        if (c.reversed) reverse();
        const LayerTime layer_time = c.layer_time;
        const auto expect_cached = [&](const ManagerRef& manager, const std::vector<ParamStore::Key>& keys,
                                       std::uint64_t from, std::uint64_t to) {
            const auto store = manager->keyframes->read();
            for (std::uint64_t i = from; i < to; ++i) {
                const double t_ms = std::round(static_cast<double>(i) * 1e6 / kClipFps) / 1000.0;
                const auto cached = store->value_at_video_timestamp(KeyframeType::AdditionalRotationY, t_ms);
                ASSERT_TRUE(cached.has_value()) << "frame " << i;
                const double host = testhost::value_at(keys, layer_time(i));
                if (c.tolerance == 0.0) {
                    EXPECT_EQ(*cached, host) << "frame " << i;
                } else {
                    EXPECT_NEAR(*cached, host, c.tolerance) << "frame " << i;
                }
            }
        };
        params.set_keyframes(pitch, ramp(30.0));
        const abi::Handle sequence = fresh_effect();
        const auto [first, manager] = render(sequence, 0);
        ASSERT_TRUE(manager);
        expect_cached(manager, ramp(30.0), 0, kClipFrames);

        // Unreported: the comp frame that shows clip frame 40 sees it.
        params.set_keyframes(pitch, ramp(60.0));
        const auto layer_frame_40 = static_cast<std::int32_t>(std::lround(layer_time(40) * c.comp_fps));
        const auto shown_40 = c.reversed ? static_cast<std::int32_t>(layer_frames()) - 1 - layer_frame_40 : layer_frame_40;
        const auto [frame, again] = render(sequence, shown_40);
        ASSERT_EQ(again, manager);
        expect_cached(manager, ramp(60.0), 40, 41);
    }
}

// A layer of ten hours at 29.97 fps, more frames than the layer clock reads one by one, whose
// clip shows only in its last two seconds (played backwards after holding its last frame):
// every clip frame's Additional pitch and Fov are the host's at the layer time that shows it.
TEST_F(KeyframeTimes, ATenHourLayerIsReadAtTheTimesThatShowItsClip) {
    if (kThreadSanitizer) GTEST_SKIP() << "a million host reads under ThreadSanitizer";
    constexpr double kHold = 35998.0, kEnd = 36000.0;
    auto& scene = effect.host.scene();
    scene.comps[static_cast<std::size_t>(scene.comp_of(comp_item()))].frame_duration = {1001, 30000};
    scene.layers[static_cast<std::size_t>(layer)].duration = {static_cast<std::int32_t>(kEnd), 1};
    scene.remap_layer(layer, {{0.0, 1.6}, {kHold, 1.6}, {kEnd, 0.0}});
    auto& params = effect.host.params();
    const std::vector<ParamStore::Key> pitch = {{0.0, 0.0}, {kEnd, 3600.0}};
    const std::vector<ParamStore::Key> fov = {{0.0, 1.0}, {kEnd, 2.0}};
    params.set_keyframes(index_of(ParamId::AdditionalPitch), pitch);
    params.set_keyframes(index_of(ParamId::Fov), fov);
    (void)fresh_effect();
    effect.host.show_comp_frame(comp_item(), 0);
    make_worlds();
    scene.forget_calls();
    auto* box = pre_render(*in_);
    ASSERT_NE(box, nullptr);
    const ManagerRef manager = box->context.manager;
    ASSERT_TRUE(manager);
    effect.host.release_pre_render_data();
    // The layer read every other frame, once, and the frames between near the clip's times.
    const auto reads = std::count(scene.calls.begin(), scene.calls.end(), "Stream.new_stream_value");
    scene.forget_calls();
    EXPECT_LT(reads, static_cast<std::ptrdiff_t>(LayerClock::kMaxReadings));
    const auto store = manager->keyframes->read();
    for (std::uint64_t i = 0; i < kClipFrames; ++i) {
        SCOPED_TRACE(i);
        const double c = static_cast<double>(i) / kClipFps;
        const double shown_at = kHold + (1.6 - c) / 0.8;
        const double t_ms = std::round(static_cast<double>(i) * 1e6 / kClipFps) / 1000.0;
        const auto cached_pitch = store->value_at_video_timestamp(KeyframeType::AdditionalRotationY, t_ms);
        const auto cached_fov = store->value_at_video_timestamp(KeyframeType::Fov, t_ms);
        ASSERT_TRUE(cached_pitch && cached_fov);
        EXPECT_NEAR(*cached_pitch, testhost::value_at(pitch, shown_at), 1e-3);
        EXPECT_NEAR(*cached_fov, testhost::value_at(fov, shown_at), 1e-6);
    }
}

// A host that does not render smart (FrameSetup, Render) gets the frame a smart render gives of
// the same time, whatever rendered before: a new effect's first frame, after a smart render,
// after Create camera, and a copy's. On a layer remapped to half speed, and on a trimmed one.
TEST_F(KeyframeTimes, TheLegacyFrameIsTheSmartOneWhateverRenderedBefore) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    const struct {
        const char* name;
        bool half_speed;
    } cases[] = {{"layer at half speed", true}, {"trimmed layer", false}};
    constexpr std::int32_t kFrame = 15;  // 0.5 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plain_layer();
        auto& l = effect.host.scene().layers[static_cast<std::size_t>(layer)];
        if (c.half_speed) {
            play_at(0.5);
        } else {
            l.in_point = {9, 30};
            l.duration = {30, 30};
        }
        const abi::Handle sequence = fresh_effect();
        const auto first = legacy(sequence, kFrame);
        const auto smart = render(sequence, kFrame).first;
        EXPECT_TRUE(first == smart) << "a new effect's first legacy frame";
        EXPECT_TRUE(legacy(sequence, kFrame) == smart) << "after a smart render";
        ASSERT_EQ(change(ParamId::CreateCamera), 0);
        EXPECT_TRUE(legacy(sequence, kFrame) == smart) << "after Create camera";
        effect.sequence = sequence;
        const abi::Handle copy = effect.duplicate();
        EXPECT_TRUE(legacy(copy, kFrame) == smart) << "a copy's";
    }
}

// With "Adjust stabilization to speed" on, as it is by default, a new effect on a layer remapped
// to half or double speed renders its first frame and exports its first cameras as it does
// after a change that changes nothing (Smoothness set to its own value).
TEST_F(KeyframeTimes, ANewEffectFollowsItsLayersSpeedFromItsFirstFrameAndCamera) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    const struct {
        const char* name;
        double speed;
    } cases[] = {{"half speed", 0.5}, {"double speed", 2.0}};
    auto& scene = effect.host.scene();
    constexpr std::int32_t kFrame = 15;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plain_layer();
        play_at(c.speed);
        const abi::Handle rendered = fresh_effect();
        const auto first = render(rendered, kFrame).first;
        ASSERT_EQ(change(ParamId::Smoothness), 0);
        EXPECT_TRUE(render(rendered, kFrame).first == first) << "the first frame is not that after a change";

        (void)fresh_effect();
        std::size_t from = scene.cameras.size();
        ASSERT_EQ(change(ParamId::CreateCamera), 0);
        const auto before = cameras(from);
        ASSERT_EQ(change(ParamId::Smoothness), 0);
        from = scene.cameras.size();
        ASSERT_EQ(change(ParamId::CreateCamera), 0);
        const auto after = cameras(from);
        ASSERT_EQ(before.size(), 2u);
        ASSERT_EQ(after.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(scene.cameras[from + k].name);
            ASSERT_EQ(before[k].size(), after[k].size());
            double worst = 0.0;
            for (const auto& [time, words] : before[k])
                for (std::size_t a = 0; a < 3; ++a) worst = std::max(worst, apart(component(words, a), component(after[k].at(time), a)));
            EXPECT_LT(worst, 0.01);
        }
    }
}

// Smoothness and Fov keyed on a layer whose remapping changes speed between two frames of a
// 30 fps comp; rendered; the comp's rate changed (no change event tells the effect); then a
// duplicate: the copy and its original render the same frames at the new rate.
TEST_F(KeyframeTimes, ADuplicateAfterTheCompsRateChangedRendersAsItsOriginal) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    const struct {
        const char* name;
        abi::AegpTime frame_duration;
    } cases[] = {{"to 60 fps", {1, 60}}, {"to 29.97 fps", {1001, 30000}}};
    auto& params = effect.host.params();
    auto& scene = effect.host.scene();
    params.set_keyframes(index_of(ParamId::Smoothness), {{0.1, 10.0}, {0.5, 90.0}});
    params.set_keyframes(index_of(ParamId::Fov), {{0.1, 1.0}, {0.5, 1.5}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_comp_rate(30);
        plain_layer();
        // From double speed to slower at 0.45 s, half way between two frames of the comp.
        remap({{0.0, 0.0}, {0.45, 0.9}, {0.8, 1.3}});
        const abi::Handle original = fresh_effect();
        (void)render(original, 0);
        scene.comps[static_cast<std::size_t>(scene.comp_of(comp_item()))].frame_duration = c.frame_duration;
        effect.sequence = original;
        const abi::Handle copy = effect.duplicate();
        for (const std::int32_t frame : {0, 10, 20}) {
            const auto copied = render(copy, frame).first;
            EXPECT_TRUE(render(original, frame).first == copied) << "comp frame " << frame;
        }
    }
}

// A keyframe edit the host does not report, then a reported change that reads the keyframes
// again (Fov set to its own value) and 48 renders of frame 40, then Create camera; or Create
// camera right after the edit, then a render: every frame 40 and both cameras are those of a
// fresh effect of the edited values. Additional pitch from 30°/s to 60°/s, and the speed ramp
// of a remapped layer from 50 % to 25 %.
TEST_F(KeyframeTimes, AnUnreportedEditIsNotHiddenByTheNextChangeAndReachesTheCameras) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    const struct {
        const char* name;
        bool speed_ramp;
        bool fov_change;
    } cases[] = {
        {"pitch edit, Fov change, renders, Create camera", false, true},
        {"pitch edit, Create camera, render", false, false},
        {"speed ramp edit, Fov change, renders, Create camera", true, true},
        {"speed ramp edit, Create camera, render", true, false},
    };
    auto& params = effect.host.params();
    auto& scene = effect.host.scene();
    const std::int32_t pitch = index_of(ParamId::AdditionalPitch);
    constexpr std::int32_t kFrame = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plain_layer();
        params.set_keyframes(pitch, {});
        // The edit of the remapping keeps the layer's length (and so its trim).
        if (c.speed_ramp) {
            play_at(0.25);
            scene.remap_layer(layer, played_at(0.5));
        } else {
            params.set_keyframes(pitch, ramp(30.0));
        }
        // An effect that has had changes: one of its own, whose managers take marks.
        const abi::Handle edited = fresh_effect();
        if (c.speed_ramp) speed_ramp_on(edited);
        ASSERT_EQ(change(ParamId::Fov), 0);
        (void)render(edited, kFrame);

        if (c.speed_ramp) {
            scene.remap_layer(layer, played_at(0.25));
        } else {
            params.set_keyframes(pitch, ramp(60.0));
        }
        // Built from the edited values by its first change of its own (after a load, so that the
        // change reads the speed ramp for the clip's rate).
        const abi::Handle fresh = fresh_effect();
        if (c.speed_ramp) speed_ramp_on(fresh);
        (void)render(fresh, 0);
        ASSERT_EQ(change(ParamId::Fov), 0);
        const std::size_t fresh_first = scene.cameras.size();
        ASSERT_EQ(change(ParamId::CreateCamera), 0);
        const auto fresh_cameras = cameras(fresh_first);
        const auto [fresh_frame, fresh_manager] = render(fresh, kFrame);

        effect.sequence = edited;
        if (c.fov_change) {
            ASSERT_EQ(change(ParamId::Fov), 0);
            int differing = 0;
            for (int i = 0; i < 48; ++i) differing += render(edited, kFrame).first != fresh_frame ? 1 : 0;
            EXPECT_EQ(differing, 0) << "renders of frame " << kFrame << " not those of the edited values";
        }
        const std::size_t first_camera = scene.cameras.size();
        ASSERT_EQ(change(ParamId::CreateCamera), 0);
        const auto edited_cameras = cameras(first_camera);
        const auto [edited_frame, edited_manager] = render(edited, kFrame);
        ASSERT_NE(fresh_manager, edited_manager);
        EXPECT_TRUE(edited_frame == fresh_frame) << "frame " << kFrame << " is not that of the edited values";

        ASSERT_EQ(edited_cameras.size(), 2u);
        ASSERT_EQ(fresh_cameras.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(scene.cameras[first_camera + k].name);
            ASSERT_EQ(edited_cameras[k].size(), layer_frames());
            double worst = 0.0;
            for (const auto& [time, words] : edited_cameras[k]) {
                const auto other = fresh_cameras[k].find(time);
                ASSERT_NE(other, fresh_cameras[k].end()) << time;
                for (std::size_t a = 0; a < 3; ++a)
                    worst = std::max(worst, apart(component(words, a), component(other->second, a)));
            }
            EXPECT_LT(worst, 0.01);
        }
    }
}

// Create camera before any frame of a trimmed layer exports the path of the trim the frames
// then render with: a second export after a render gives the same keys.
TEST_F(KeyframeTimes, CreateCameraBeforeAnyFrameExportsTheTrimmedPath) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    auto& scene = effect.host.scene();
    auto& l = scene.layers[static_cast<std::size_t>(layer)];
    l.in_point = {9, 30};
    l.duration = {30, 30};
    ASSERT_EQ(change(ParamId::CreateCamera), 0);
    const auto before = cameras(0);
    (void)render(effect.sequence, 20);
    ASSERT_EQ(change(ParamId::CreateCamera), 0);
    const auto after = cameras(2);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    double worst = 0.0;
    for (const auto& [time, words] : before[1])
        for (std::size_t a = 0; a < 3; ++a) worst = std::max(worst, apart(component(words, a), component(after[1].at(time), a)));
    EXPECT_LT(worst, 0.01);
}

// The sample clip's project document with texts replaced (every occurrence of each), written to
// `path`.
std::string sample_project(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& replacements) {
    std::ifstream in(VANTORIX_SOURCE_DIR "/samples/synthetic/clip.vantorix", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : replacements) {
        EXPECT_NE(text.find(from), std::string::npos) << from;
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// A project document of the sample clip with another frame readout, in a folder of its own.
std::string project_with_readout(const std::filesystem::path& dir, double readout_ms) {
    return sample_project(dir / "clip.vantorix",
                          {{"\"frame_readout_time\": 0.0", "\"frame_readout_time\": " + std::to_string(readout_ms)}});
}

// The sample clip's project claiming `frames` frames at `fps` (given as its document writes it),
// shown `offset` frames later through its frame offset.
std::string long_project(const std::filesystem::path& path, std::int64_t frames, const char* fps, std::int64_t offset = 0) {
    return sample_project(path, {{"\"num_frames\": 48", fmt::format("\"num_frames\": {}", frames)},
                                 {"\"fps\": 30.0,\n    \"duration_ms\": 1600.0",
                                  fmt::format("\"fps\": {},\n    \"duration_ms\": {}", fps,
                                              static_cast<double>(frames) * 1000.0 / std::stod(fps))},
                                 {"\"frame_offset\": 0", fmt::format("\"frame_offset\": {}", -offset)}});
}

// Each key of both cameras holds the core's orientation of the frame the host shows at the
// key's time, at the frame's middle row: the measured one for the original camera, the measured
// one with the smoothed one taken out for the smoothed camera. The keys of a remapped layer run
// to its last frame, however long it is against its clip.
TEST_F(KeyframeTimes, CameraKeysHoldTheOrientationOfTheFrameShownAtTheirTime) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    const struct {
        const char* name;
        std::vector<testhost::TimeKey> remap;  // none: the layer's own time
        double readout_ms;
    } cases[] = {
        {"layer at half speed", played_at(0.5), 0.0},
        {"layer at its own speed", played_at(1.0), 0.0},
        {"layer at double speed", played_at(2.0), 0.0},
        {"layer ramped from 30 % to 130 %", {{0.0, 0.0}, {1.0, 0.3}, {2.0, 1.6}}, 0.0},
        {"layer ending at a frame's time", {{0.0, 0.0}, {0.1, 0.05}}, 0.0},
        {"layer ending a third of a millisecond after a frame's time", {{0.0, 0.0}, {0.1 + 1.0 / 3000.0, 0.05}}, 0.0},
        {"20 ms readout", {}, 20.0},
    };
    auto& scene = effect.host.scene();
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-camera-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plain_layer();
        if (!c.remap.empty()) remap(c.remap);
        const abi::Handle sequence = fresh_effect();
        if (c.readout_ms != 0.0) {
            (*find_instance(HostedEffect::id_in(sequence)))->read()->params->write()->string_values[ParamId::ProjectPath] =
                project_with_readout(dir, c.readout_ms);
        }
        effect.sequence = sequence;
        const std::size_t first = scene.cameras.size();
        ASSERT_EQ(change(ParamId::CreateCamera), 0);
        const auto keys = cameras(first);
        ASSERT_EQ(keys.size(), 2u);
        const ManagerRef manager = render(sequence, 0).second;
        ASSERT_TRUE(manager);
        ASSERT_EQ(manager->params->read()->frame_readout_time, c.readout_ms);
        const auto gyro = manager->gyro->read();
        double worst = 0.0;
        for (std::size_t k = 0; k < 2; ++k) {
            ASSERT_EQ(keys[k].size(), c.remap.empty() ? kClipFrames : layer_frames());
            for (const auto& [time, words] : keys[k]) {
                // The render path's time of the frame shown at the key's time.
                const double clip_s = c.remap.empty() ? time : testhost::value_at(c.remap, time);
                const std::int64_t t_us = snap_to_frame(std::llround(clip_s * 1e6), kClipFps);
                const double t_ms = static_cast<double>(t_us) / 1000.0;
                const vbase::Quat measured = gyro->quat_at_timestamp(gyro->quaternions, t_ms);
                const vbase::Quat smoothed = gyro->quat_at_timestamp(gyro->smoothed_quaternions, t_ms);
                const auto angles =
                    vantorix_core::gyro_export::euler_angles(k == 0 ? measured : measured * vbase::conj(smoothed));
                const double expected[3] = {angles.pitch, -angles.roll, angles.yaw};
                for (std::size_t a = 0; a < 3; ++a) worst = std::max(worst, apart(component(words, a), expected[a]));
            }
        }
        EXPECT_LT(worst, 0.01);
    }
    std::filesystem::remove_all(dir);
}

// The value of a camera's keys at a time of its comp, as the host animates it: linear between
// two keys, held before the first and after the last.
double camera_at(const std::map<double, testhost::AegpScene::Words>& keys, double seconds, std::size_t i) {
    const auto value = [&](const testhost::AegpScene::Words& words) {
        double v = 0.0;
        std::memcpy(&v, &words[i], sizeof v);
        return v;
    };
    const auto after = keys.lower_bound(seconds - 1e-9);
    if (after == keys.end()) return value(std::prev(after)->second);
    if (after == keys.begin() || after->first <= seconds + 1e-9) return value(after->second);
    const auto before = std::prev(after);
    const double a = (seconds - before->first) / (after->first - before->first);
    return value(before->second) + a * (value(after->second) - value(before->second));
}

// Both cameras turn as the rendered view does at every comp frame that shows the effect's
// layer, through its last: the measured orientation, and the measured one with the smoothed one
// taken out, of the frame the host shows there. Layers placed later or earlier in the comp,
// stretched, reversed, remapped, and comps faster or slower than the clip.
TEST_F(KeyframeTimes, CamerasTurnAsTheRenderedViewAtEveryCompFrame) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    const struct {
        const char* name;
        std::int32_t comp_fps;
        abi::AegpTime offset;  // the comp time of the layer's time 0: a reversed layer's end
        abi::Ratio stretch;
        std::vector<testhost::TimeKey> remap;  // none: the layer's own time
    } cases[] = {
        {"starting 0.1 s late", 30, {3, 30}, {1, 1}, {}},
        {"starting 1 s late", 30, {1, 1}, {1, 1}, {}},
        {"starting 0.5 s early", 30, {-1, 2}, {1, 1}, {}},
        {"stretched to 200 %", 30, {0, 1}, {2, 1}, {}},
        {"stretched to 50 %, starting 1 s late", 30, {1, 1}, {1, 2}, {}},
        {"reversed", 30, {48, 30}, {-1, 1}, {}},
        {"reversed, starting 1 s late", 30, {78, 30}, {-1, 1}, {}},
        {"remapped to half speed, reversed", 30, {96, 30}, {-1, 1}, played_at(0.5)},
        {"remapped to double speed in a 60 fps comp", 60, {0, 1}, {1, 1}, played_at(2.0)},
        {"in a 24 fps comp", 24, {0, 1}, {1, 1}, {}},
    };
    auto& scene = effect.host.scene();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_comp_rate(c.comp_fps);
        plain_layer();
        if (!c.remap.empty()) remap(c.remap);
        auto& l = scene.layers[static_cast<std::size_t>(layer)];
        l.offset = c.offset;
        l.stretch = c.stretch;
        const double length = static_cast<double>(l.duration.value) / l.duration.scale;
        // The layer time the host gives each comp frame; those within the layer's length show it.
        const auto layer_time_at = [&](std::int32_t k) {
            effect.host.show_comp_frame(comp_item(), k);
            return static_cast<double>(effect.host.in_data().current_time) / effect.host.in_data().time_scale;
        };
        std::vector<std::int32_t> shown;
        for (std::int32_t k = 0; k < 5 * c.comp_fps; ++k) {
            const double t = layer_time_at(k);
            if (t > -1e-9 && t < length - 1e-9) shown.push_back(k);
        }
        ASSERT_FALSE(shown.empty());
        const abi::Handle sequence = fresh_effect();
        effect.host.show_comp_frame(comp_item(), shown.front());
        const std::size_t first = scene.cameras.size();
        ASSERT_EQ(change(ParamId::CreateCamera), 0);
        const auto keys = cameras(first);
        ASSERT_EQ(keys.size(), 2u);
        const ManagerRef manager = render(sequence, shown.front()).second;
        ASSERT_TRUE(manager);
        const auto gyro = manager->gyro->read();
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(scene.cameras[first + k].name);
            ASSERT_FALSE(keys[k].empty());
            EXPECT_NEAR(keys[k].rbegin()->first, static_cast<double>(shown.back()) / c.comp_fps, 1e-9)
                << "the last key is not at the layer's last comp frame";
            double worst = 0.0;
            std::int32_t worst_frame = -1;
            for (const std::int32_t frame : shown) {
                // The render path's time of the frame shown there.
                const double t = layer_time_at(frame);
                const double clip_s = c.remap.empty() ? t : testhost::value_at(c.remap, t);
                const double t_ms = static_cast<double>(snap_to_frame(std::llround(clip_s * 1e6), kClipFps)) / 1000.0;
                const vbase::Quat measured = gyro->quat_at_timestamp(gyro->quaternions, t_ms);
                const vbase::Quat smoothed = gyro->quat_at_timestamp(gyro->smoothed_quaternions, t_ms);
                const auto angles =
                    vantorix_core::gyro_export::euler_angles(k == 0 ? measured : measured * vbase::conj(smoothed));
                const double expected[3] = {angles.pitch, -angles.roll, angles.yaw};
                for (std::size_t a = 0; a < 3; ++a) {
                    const double off = apart(camera_at(keys[k], static_cast<double>(frame) / c.comp_fps, a), expected[a]);
                    if (off > worst) {
                        worst = off;
                        worst_frame = frame;
                    }
                }
            }
            EXPECT_LT(worst, 0.01) << "at comp frame " << worst_frame;
        }
    }
}

// The layer's timing changed after the effect's first frame, which no change event tells the
// effect: the remapping to half or double speed, the remapping removed, a remapped layer
// stretched; or left as it was, which costs no new caching of keyed values. The effect's next frame, on either path, is the one a new effect on the layer
// renders, and so is the first frame of the effect saved and opened again before it rendered
// again; with the speed adjustment on, and off with a keyed smoothness, where a duplicate and its
// original both render the new effect's frame of the clip's first frame (whose keyed value is
// read at the same layer time before and after).
TEST_F(KeyframeTimes, FramesFollowTheLayersTimingWhenItChanges) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    struct Timing {
        std::vector<testhost::TimeKey> remap;  // none: the layer's own time
        abi::Ratio stretch{1, 1};
    };
    enum class Then : std::uint8_t { Render, Reopen, Duplicate };
    const struct {
        const char* name;
        Timing before, after;
        bool legacy_path = false;
        bool speed_adjustment = true;
        Then then = Then::Render;
        std::int32_t frame = 20;
        bool changes = true;
    } cases[] = {
        {"nothing changed, remapped to half speed", {played_at(0.5)}, {played_at(0.5)}, false, true, Then::Render, 20,
         false},
        {"half speed", {}, {played_at(0.5)}},
        {"half speed, saved and opened again", {}, {played_at(0.5)}, false, true, Then::Reopen},
        {"double speed, legacy path", {}, {played_at(2.0)}, true},
        {"remapping removed, legacy path", {played_at(0.5)}, {}, true},
        {"remapped layer stretched to 200 %", {played_at(0.5)}, {played_at(0.5), {2, 1}}},
        {"double speed, smoothness keyed, speed adjustment off, duplicated", {played_at(1.0)}, {played_at(2.0)}, false,
         false, Then::Duplicate, 0},
    };
    auto& scene = effect.host.scene();
    auto& params = effect.host.params();
    const std::int32_t smoothness = index_of(ParamId::Smoothness);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        params.set_keyframes(smoothness, c.speed_adjustment ? std::vector<ParamStore::Key>{}
                                                            : std::vector<ParamStore::Key>{{0.0, 10.0}, {1.6, 90.0}});
        const auto set_timing = [&](const Timing& timing) {
            plain_layer();
            if (!timing.remap.empty()) remap(timing.remap);
            scene.layers[static_cast<std::size_t>(layer)].stretch = timing.stretch;
        };
        const auto new_effect = [&] {
            const abi::Handle sequence = fresh_effect();
            (*find_instance(HostedEffect::id_in(sequence)))->read()->params->write()->bool_values[ParamId::StabilizationSpeedRamp] =
                c.speed_adjustment;
            return sequence;
        };
        const auto frame = [&](abi::Handle sequence) {
            return c.legacy_path ? legacy(sequence, c.frame) : render(sequence, c.frame).first;
        };
        const auto caching = [&](abi::Handle sequence) {
            return (*find_instance(HostedEffect::id_in(sequence)))->read()->vantorix->param_keyframes->read()->version;
        };
        set_timing(c.before);
        abi::Handle original = new_effect();
        (void)frame(original);
        const auto first_caching = caching(original);
        set_timing(c.after);
        abi::Handle shown = original;
        effect.sequence = original;
        if (c.then == Then::Reopen) {
            ASSERT_EQ(effect.call(RawCommand::SequenceFlatten), 0);
            const abi::Handle flattened = effect.host.out_data().sequence_data;
            const auto bytes = effect.host.heap().bytes_of(flattened);
            effect.host.heap().dispose(flattened);
            shown = effect.resetup(bytes);
        } else if (c.then == Then::Duplicate) {
            shown = effect.duplicate();
        }
        // Bytes apart from the new effect's frame.
        const auto apart_from = [&](const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& expected) {
            EXPECT_EQ(frame.size(), expected.size());
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < std::min(frame.size(), expected.size()); ++i) bytes += frame[i] != expected[i] ? 1 : 0;
            return bytes;
        };
        const auto followed = frame(shown);
        // A timing that stays costs no new caching.
        if (!c.changes) {
            EXPECT_EQ(caching(shown), first_caching);
        }
        const auto expected = frame(new_effect());
        EXPECT_EQ(apart_from(followed, expected), 0u) << "bytes apart from a new effect's frame";
        if (c.then == Then::Duplicate) {
            EXPECT_EQ(apart_from(frame(original), expected), 0u) << "the original's";
        }
    }
    params.set_keyframes(smoothness, {});
}

// A layer remapped over a clip of more frames than a frame's set-up reads the remapping at (it
// reads every other one then): a frame's set-up stays within that many reads, and the layer's
// speed changed from half to double is followed still, its speed list that of the new speed.
TEST_F(KeyframeTimes, ALongRemappedLayerIsReadWithinBoundsAndFollowed) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    constexpr std::int64_t kFrames = 20'000;
    const double length = static_cast<double>(kFrames) / kClipFps;
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-long-layer-" + std::to_string(::getpid()));
    const auto path = long_project(dir / "clip.vantorix", kFrames, "30.0");
    auto& scene = effect.host.scene();
    auto& l = scene.layers[static_cast<std::size_t>(layer)];
    l.duration = {static_cast<std::int32_t>(kFrames), static_cast<std::uint32_t>(kClipFps)};
    scene.remap_layer(layer, {{0.0, 0.0}, {length, length / 2.0}});
    const abi::Handle original = fresh_effect();
    (*find_instance(HostedEffect::id_in(original)))->read()->params->write()->string_values[ParamId::ProjectPath] = path;
    // The frames' set-ups alone: renders would take each speed list into the manager.
    const auto set_up = [&] {
        effect.host.show_comp_frame(comp_item(), 10);
        make_worlds();
        ASSERT_NE(pre_render(*in_), nullptr);
        effect.host.release_pre_render_data();
    };
    set_up();
    scene.forget_calls();
    set_up();
    const auto reads = std::count(scene.calls.begin(), scene.calls.end(), "Stream.new_stream_value");
    EXPECT_GT(reads, static_cast<std::ptrdiff_t>(kFrames / 3));
    EXPECT_LT(reads, static_cast<std::ptrdiff_t>(kFrames * 2 / 3));
    // At double speed to the clip's end, which it then holds.
    scene.remap_layer(layer, {{0.0, 0.0}, {length / 2.0, length}});
    set_up();
    const auto speeds = (*find_instance(HostedEffect::id_in(original)))->read()->params->read()->video_speeds;
    ASSERT_GE(speeds.size(), static_cast<std::size_t>(kFrames / 2));
    ASSERT_LE(speeds.size(), static_cast<std::size_t>(kFrames / 2 + 1));
    EXPECT_EQ(speeds.front(), 100.0);
    EXPECT_NEAR(*std::min_element(speeds.begin() + 1, speeds.end()), 200.0, 1e-6);
    EXPECT_NEAR(*std::max_element(speeds.begin() + 1, speeds.end()), 200.0, 1e-6);
    std::filesystem::remove_all(dir);
}

// A project that stores its clip's rate rounded (29.97, 23.976, 59.94 for footage of 30000 /
// 1001, 24000 / 1001, 60000 / 1001 fps), in a comp of the footage's own rate: every comp frame of
// a minute shows the clip's frame of its number, as where the project stores the exact rate; in
// a comp of another rate, the clip's frame the comp frame's time falls in. The frames rendered
// are those of that frame's time, on either path; a layer that blends frames keeps its time.
TEST_F(KeyframeTimes, ARoundedNtscRateShowsTheHostsFrames) {
    if (kThreadSanitizer) GTEST_SKIP() << "frames through the CPU path";
    const struct {
        const char* name;
        const char* stored_fps;
        abi::AegpTime comp_frame;
        double frames_per_comp_frame = 1.0;  // the footage's frames in one comp frame
        bool frame_blending = false;
    } cases[] = {
        {"29.97 in its own rate", "29.97", {1001, 30000}},
        {"23.976 in its own rate", "23.976", {1001, 24000}},
        {"59.94 in its own rate", "59.94", {1001, 60000}},
        {"30000 / 1001 in its own rate", "29.97002997002997", {1001, 30000}},
        {"30 in its own rate", "30.0", {1, 30}},
        {"29.97 in a comp of 23.976", "29.97", {1001, 24000}, 1.25},
        {"29.97 blending frames", "29.97", {1001, 30000}, 1.0, true},
    };
    auto& scene = effect.host.scene();
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-ntsc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double fps = std::stod(c.stored_fps);
        // A minute of the clip, and of the comp; the clip's motion (1.6 s of it) shown at the comp's
        // last frames, through a frame offset, so that their corrections tell one frame from the next.
        const auto frames = static_cast<std::int64_t>(std::ceil(60.0 * fps));
        const auto comp_frames = static_cast<std::int32_t>(60.0 * c.comp_frame.scale / c.comp_frame.value);
        const auto shown_at = [&](std::int32_t k) { return std::floor(static_cast<double>(k) * c.frames_per_comp_frame + 1e-9); };
        const auto offset = static_cast<std::int64_t>(shown_at(comp_frames - 1) - std::floor(1.5 * fps));
        const auto path = long_project(dir / (std::string(c.stored_fps) + ".vantorix"), frames, c.stored_fps, offset);
        scene.comps[static_cast<std::size_t>(scene.comp_of(comp_item()))].frame_duration = c.comp_frame;
        plain_layer();
        auto& l = scene.layers[static_cast<std::size_t>(layer)];
        l.duration = {static_cast<std::int32_t>(frames * 1000), static_cast<std::uint32_t>(std::llround(fps * 1000.0))};
        if (c.frame_blending) l.flags |= abi::kAegpLayerFlagFrameBlending;
        const abi::Handle sequence = fresh_effect();
        (*find_instance(HostedEffect::id_in(sequence)))->read()->params->write()->string_values[ParamId::ProjectPath] = path;
        const ManagerRef manager = render(sequence, 0).second;
        ASSERT_TRUE(manager);
        ASSERT_EQ(manager->params->read()->fps, fps);

        // The time each comp frame of the minute hands the core: that of the clip's frame shown.
        int wrong = 0;
        std::int32_t first_wrong = -1;
        for (std::int32_t k = 0; k < comp_frames; ++k) {
            effect.host.show_comp_frame(comp_item(), k);
            const auto& in = effect.host.in_data();
            const fxhostkit::BasicSuiteScope suites(in.basic_suite);
            const std::int64_t t_us = LayerTimes(&in).render_us(in.current_time, in.time_scale, fps);
            const double shown = shown_at(k);
            const std::int64_t expected =
                c.frame_blending ? host_time_us(in.current_time, in.time_scale) : std::llround(shown * (1e6 / fps));
            if (t_us != expected && wrong++ == 0) first_wrong = k;
        }
        EXPECT_EQ(wrong, 0) << "comp frames showing another frame than the host's, the first " << first_wrong;

        // The frames whose motion tells them apart, each that of its time.
        const std::int32_t last = comp_frames - 1;
        for (const std::int32_t k : {last - 20, last - 10, last}) {
            SCOPED_TRACE(k);
            const double shown = shown_at(k);
            const std::int64_t t_us = c.frame_blending ? host_time_us(k * c.comp_frame.value, c.comp_frame.scale)
                                                       : std::llround(shown * (1e6 / fps));
            const auto smart = render(sequence, k).first;
            EXPECT_TRUE(smart == direct<vantorix_core::stabilization::RGBA8>(manager, *in_, *out_, t_us, -0.0f));
            EXPECT_TRUE(legacy(sequence, k) == smart) << "the legacy frame";
        }
    }
    std::filesystem::remove_all(dir);
}

// A parameter the user animated keeps its keyframes through the write-back of cached values
// that every change makes, though the cache holds a value of it from before.
TEST_F(KeyframeTimes, TheWriteBackLeavesAnAnimatedParameterAsTheUserKeyedIt) {
    auto& params = effect.host.params();
    (void)render(effect.sequence, 0);
    // As a load on a render leaves it until the host's controls take it.
    (*find_instance(effect.sequence_id()))->read()->params->write()->f64_values[ParamId::Fov] = 1.25;
    const std::int32_t fov = index_of(ParamId::Fov);
    const std::vector<ParamStore::Key> keys = {{0.0, 1.0}, {1.0, 1.6}};
    params.set_keyframes(fov, keys);
    effect.host.show_comp_frame(comp_item(), 15);
    for (const ParamId id : {ParamId::CreateCamera, ParamId::Smoothness}) {
        ASSERT_EQ(change(id), 0);
        const auto kept = params.keyframes(fov);
        ASSERT_EQ(kept.size(), keys.size()) << vantorix_plugin_base::param_id_name(id);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(kept[i].seconds, keys[i].seconds);
            EXPECT_EQ(kept[i].value, keys[i].value);
        }
    }
}

// The speed list of a remapped layer far longer than its clip ends with the clip's frames.
TEST_F(KeyframeTimes, TheSpeedListOfALongLayerEndsWithTheClip) {
    (void)render(effect.sequence, 0);
    auto& scene = effect.host.scene();
    auto& l = scene.layers[static_cast<std::size_t>(layer)];
    l.duration = {3000, 1};
    scene.remap_layer(layer, {{0.0, 0.0}, {3000.0, 1500.0}});
    speed_ramp_on(effect.sequence);
    scene.forget_calls();
    ASSERT_EQ(change(ParamId::Fov), 0);
    const auto speeds = (*find_instance(effect.sequence_id()))->read()->params->read()->video_speeds;
    EXPECT_EQ(speeds.size(), kClipFrames);
    EXPECT_NEAR(speeds.back(), 50.0, 1e-6);
    const auto reads = std::count(scene.calls.begin(), scene.calls.end(), "Stream.new_stream_value");
    EXPECT_LT(reads, static_cast<std::ptrdiff_t>(4 * kClipFrames));
}

}  // namespace
}  // namespace vantorix_adobe::testing
