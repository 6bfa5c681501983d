/*
 * Pins down an instance's starting state, what a copy shares with its original, the text of the
 * cache key and the recency order of the two manager caches. The state tests need only plain
 * objects. `CacheFill` takes the fixture, because filling the caches goes through host parameters
 * and project files on disk.
 */
#include "base_fixture.hpp"
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace vantorix_plugin_base {
namespace {

using testing::BaseTest;
using testing::write_file;

// Lists the keys in the order `for_each` visits them, most recently used first, so one vector
// comparison checks both the content and the order of a cache.
std::vector<std::string> keys_by_recency(const ManagerCache& cache) {
    std::vector<std::string> keys;
    cache.for_each([&](const std::string& key, const ManagerRef&) { keys.push_back(key); });
    return keys;
}

TEST(BaseInstanceState, TheTwoConstructors) {
    const BaseInstance restored;
    std::string id = "42";
    // The capture has to exist before the instance is made, or the line logged by
    // `new_base_instance` would be missed.
    vbase::log::ScopedCapture capture;
    const BaseInstance fresh = new_base_instance(id);
    EXPECT_EQ(capture.find("new_base_instance: 42").size(), 1u);
    // The identifier is passed by reference and may be filled in; one that is already set must
    // come back unchanged.
    EXPECT_EQ(id, "42");
    // (flag, BaseInstance::new, new_base_instance), as the instance table gives them.
    using Flag = bool BaseInstance::*;
    const std::vector<std::tuple<const char*, Flag, bool, bool>> table = {
        {"write_back_pending", &BaseInstance::write_back_pending, true, true},
        {"has_motion_data", &BaseInstance::has_motion_data, false, false},
        {"instance_id_unique", &BaseInstance::instance_id_unique, false, false},
        {"cache_keyframes_every_frame", &BaseInstance::cache_keyframes_every_frame, true, true},
        {"framebuffer_inverted", &BaseInstance::framebuffer_inverted, false, false},
        {"stretch_scales_size", &BaseInstance::stretch_scales_size, true, false},
        {"rotation_from_video", &BaseInstance::rotation_from_video, false, true},
        {"extra_flag_7", &BaseInstance::extra_flag_7, false, false},
    };
    // Member pointers let one loop read the same flag from both objects. The two ways of
    // construction differ in `stretch_scales_size` and `rotation_from_video` alone.
    for (const auto& [name, flag, on_restore, on_new] : table) {
        EXPECT_EQ(restored.*flag, on_restore) << name;
        EXPECT_EQ(fresh.*flag, on_new) << name;
    }
    EXPECT_EQ(fresh.managers.capacity(), 20u);
    EXPECT_TRUE(fresh.managers.empty());

    std::string empty;
    (void)new_base_instance(empty);
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty.find_first_not_of("0123456789"), std::string::npos) << empty;
    // The round trip through a number rules out leading zeros, and `std::stoull` throws if the
    // digits do not fit its type.
    EXPECT_EQ(empty, std::to_string(std::stoull(empty)));
}

TEST(BaseInstanceState, CopyKeepsRecencyAndOwnsItsKeyframes) {
    BaseInstance base;
    for (const char* key : {"a", "b", "c"}) base.managers.put(key, std::make_shared<vantorix_core::CoreManager>());
    (void)base.managers.get("a");
    {
        vantorix_core::keyframes::KeyframeStore store;
        store.set(vantorix_core::keyframes::KeyframeType::Fov, 0, 1.5);
        // The keyframe values sit behind a pointer to const, so a change puts a new object in
        // place instead of editing the old one.
        base.param_keyframes->write()->values = std::make_shared<const ParamKeyframeValues>(ParamKeyframeValues{store});
    }
    base.frame_count = 48;
    BaseInstance copy = base;
    // Put in the order a, b, c and then read at a, the cache stands at a, c, b; the copy must take
    // over that order and not the order of insertion.
    EXPECT_EQ(keys_by_recency(copy.managers), (std::vector<std::string>{"a", "c", "b"}));
    // The managers themselves are shared, not duplicated. `peek` is used because it leaves the
    // order alone, which the later comparisons rely on.
    EXPECT_EQ(copy.managers.peek("b")->get(), base.managers.peek("b")->get());
    // The keyframe holder is a separate object with equal content, so a later write through one
    // instance does not show in the other.
    EXPECT_NE(copy.param_keyframes.get(), base.param_keyframes.get());
    EXPECT_EQ(copy.param_keyframes->read()->values->store.keyframes, base.param_keyframes->read()->values->store.keyframes);
    EXPECT_EQ(copy.frame_count, 48u);
    // The copy's cache is a cache of its own: its changes leave the original alone.
    copy.managers.remove("a");
    (void)copy.managers.get("b");
    // Removing a leaves c, b; reading b gives b, c; d then goes in front. A null manager will do,
    // as only the keys are compared.
    copy.managers.put("d", nullptr);
    EXPECT_EQ(keys_by_recency(copy.managers), (std::vector<std::string>{"d", "b", "c"}));
    EXPECT_EQ(keys_by_recency(base.managers), (std::vector<std::string>{"a", "c", "b"}));
    // Assignment over a filled cache must replace it whole: d goes and a returns.
    copy = base;
    EXPECT_EQ(keys_by_recency(copy.managers), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(BaseInstanceState, CacheKey) {
    // The parts are joined without a separator, the flag as the word "true" or "false".
    EXPECT_EQ(manager_cache_key("C:\\a.vantorix", true, "77"), "C:\\a.vantorixtrue77");
    EXPECT_EQ(manager_cache_key("", false, ""), "false");
}

class CacheFill : public BaseTest {};

// Requests for a, b and a again end with a in front in the global cache but b still in front in
// the instance's, since the third request is answered by the global cache.
TEST_F(CacheFill, AGlobalHitDoesNotPromoteTheInstancesEntry) {
    const std::string a = path("a.vantorix"), b = path("b.vantorix");
    write_file(a, "{}");
    write_file(b, "{}");
    BaseInstance base;
    // Set directly in the map, so the path change is neither recorded as a write nor subject to an
    // injected error.
    host_.values[ParamId::ProjectPath] = a;
    ASSERT_TRUE(stab_manager_for_key(base, host_, global_, 640, 360, RequestPath::Render));
    EXPECT_EQ(base.timeline_width, 640u);
    host_.values[ParamId::ProjectPath] = b;
    ASSERT_TRUE(stab_manager_for_key(base, host_, global_, 1920, 1080, RequestPath::Render));
    EXPECT_EQ(base.timeline_width, 640u);  // only the first request sets it
    host_.values[ParamId::ProjectPath] = a;
    ASSERT_TRUE(stab_manager_for_key(base, host_, global_, 0, 0, RequestPath::Render));
    // The "1234" is the `InstanceId` a `FakeHost` starts with; the keys must be built from it to
    // match.
    const std::string key_a = manager_cache_key(a, false, "1234"), key_b = manager_cache_key(b, false, "1234");
    EXPECT_EQ(keys_by_recency(base.managers), (std::vector<std::string>{key_b, key_a}));
    EXPECT_EQ(keys_by_recency(global_.managers), (std::vector<std::string>{key_a, key_b}));

    // A hit for a key the instance lacks puts it there.
    BaseInstance copy_without;
    ASSERT_TRUE(stab_manager_for_key(copy_without, host_, global_, 0, 0, RequestPath::Render));
    EXPECT_EQ(keys_by_recency(copy_without.managers), (std::vector<std::string>{key_a}));
}

}  // namespace
}  // namespace vantorix_plugin_base
