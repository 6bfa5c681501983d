#include "vantorix_core/keyframes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using vantorix_core::keyframes::Easing;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeProvider;
using vantorix_core::keyframes::KeyframeStore;
using vantorix_core::keyframes::KeyframeType;

KeyframeStore two_keyframes(Easing first, Easing second) {
    KeyframeStore store;
    auto& fov = store.keyframes[KeyframeType::Fov];
    fov[0] = Keyframe{.id = 1, .value = 10.0, .easing = first};
    fov[1000000] = Keyframe{.id = 2, .value = 20.0, .easing = second};
    return store;
}

TEST(Keyframes, StoredValuesAtVideoTimestamps) {
    KeyframeStore single;
    single.keyframes[KeyframeType::VideoRotation][5000] = Keyframe{.id = 1, .value = 42.0};
    KeyframeStore scaled = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    scaled.fps_scale = 2.0;
    const KeyframeStore linear = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    const KeyframeStore eased_out = two_keyframes(Easing::EaseOut, Easing::NoEasing);
    const KeyframeStore eased_in = two_keyframes(Easing::NoEasing, Easing::EaseIn);
    const KeyframeStore both = two_keyframes(Easing::EaseInOut, Easing::EaseInOut);
    const struct {
        const char* name;
        const KeyframeStore* store;
        KeyframeType kind;
        double t_ms;
        double expected;
        double tolerance;
    } cases[] = {
        {"one keyframe long before", &single, KeyframeType::VideoRotation, -1e6, 42.0, 0},
        {"one keyframe long after", &single, KeyframeType::VideoRotation, 1e9, 42.0, 0},
        {"linear middle", &linear, KeyframeType::Fov, 500.0, 15.0, 0},
        {"before the first", &linear, KeyframeType::Fov, -100.0, 10.0, 0},
        {"after the last", &linear, KeyframeType::Fov, 2000.0, 20.0, 0},
        {"on a keyframe", &linear, KeyframeType::Fov, 1000.0, 20.0, 0},
        // The earlier keyframe easing out makes the segment start flat: 1 - cos(π/4).
        {"ease out then none", &eased_out, KeyframeType::Fov, 500.0, 10.0 + 10.0 * (1.0 - std::cos(M_PI / 4)), 1e-6},
        {"none then ease in", &eased_in, KeyframeType::Fov, 500.0, 10.0 + 10.0 * std::sin(M_PI / 4), 1e-6},
        {"both ease in and out", &both, KeyframeType::Fov, 500.0, 15.0, 1e-6},
        {"both ease, a quarter in", &both, KeyframeType::Fov, 250.0, 10.0 + 10.0 * (1 - std::cos(M_PI / 4)) / 2, 1e-6},
        // 250 ms of video is 500 ms of the keyframe time line.
        {"fps scale", &scaled, KeyframeType::Fov, 250.0, 15.0, 0},
    };
    for (const auto& c : cases) {
        const auto value = c.store->value_at_video_timestamp(c.kind, c.t_ms);
        ASSERT_TRUE(value) << c.name;
        EXPECT_NEAR(*value, c.expected, c.tolerance) << c.name;
    }
    EXPECT_FALSE(linear.value_at_video_timestamp(KeyframeType::VideoRotation, 0.0));
    EXPECT_FALSE(linear.is_keyframed(KeyframeType::VideoRotation));
    EXPECT_TRUE(linear.is_keyframed(KeyframeType::Fov));

    KeyframeStore empty_series;
    empty_series.keyframes[KeyframeType::Fov];
    EXPECT_FALSE(empty_series.value_at_video_timestamp(KeyframeType::Fov, 0.0));
    EXPECT_FALSE(empty_series.is_keyframed(KeyframeType::Fov));
}

TEST(Keyframes, ExtremeKeysStayFinite) {
    KeyframeStore store;
    auto& fov = store.keyframes[KeyframeType::Fov];
    fov[std::numeric_limits<std::int64_t>::min()] = Keyframe{.value = 0.0};
    fov[std::numeric_limits<std::int64_t>::max()] = Keyframe{.value = 1.0};
    for (const double t : {0.0, 1e300, -1e300, std::nan("")}) {
        const auto value = store.value_at_video_timestamp(KeyframeType::Fov, t);
        ASSERT_TRUE(value);
        EXPECT_TRUE(std::isfinite(*value)) << t;
    }
}

TEST(Keyframes, ProviderAnswersFirstWithScaledTimes) {
    std::vector<double> asked;
    KeyframeStore store = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    store.fps_scale = 2.0;
    store.keyframe_provider = std::make_shared<KeyframeProvider>(
        [&asked](const KeyframeStore&, KeyframeType kind, double t) -> std::optional<double> {
            asked.push_back(t);
            if (kind == KeyframeType::MaxZoom) return 7.0;
            return std::nullopt;
        });
    EXPECT_EQ(store.value_at_video_timestamp(KeyframeType::MaxZoom, 100.0), 7.0);
    // Nothing from the provider: the stored keyframes answer.
    EXPECT_EQ(store.value_at_video_timestamp(KeyframeType::Fov, 250.0), 15.0);
    EXPECT_TRUE(store.is_keyframed(KeyframeType::MaxZoom));
    EXPECT_TRUE(store.is_keyframed(KeyframeType::Fov));
    EXPECT_FALSE(store.is_keyframed(KeyframeType::VideoSpeed));
    // Lookups scale the time; the keyframed test asks at exactly 0.
    EXPECT_EQ(asked, (std::vector<double>{200.0, 500.0, 0.0, 0.0, 0.0}));

    // A copy shares the provider.
    const KeyframeStore copy = store;
    EXPECT_EQ(copy.keyframe_provider, store.keyframe_provider);
    EXPECT_EQ(copy.value_at_video_timestamp(KeyframeType::MaxZoom, 0.0), 7.0);
}

}  // namespace
