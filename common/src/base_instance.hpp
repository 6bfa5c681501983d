#pragma once
// The plug-in base's state of one effect instance, the process-wide plug-in state that all
// instances share, and the two caches of core managers that they hold.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/stabilization/lru_cache.hpp"
#include "vbase/rwlock.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_plugin_base {

using ManagerRef = std::shared_ptr<vantorix_core::CoreManager>;
// Text key (`manager_cache_key`) -> manager; a dropped entry releases only its reference.
using ManagerCache = vantorix_core::stabilization::LruCache<std::string, ManagerRef>;

inline constexpr std::size_t kInstanceCacheCapacity = 20;
inline constexpr std::size_t kGlobalCacheCapacity = 8;

// One instance's host parameter values stored as keyframes (timestamps in µs), read by the
// keyframe providers of the instance's managers.
struct ParamKeyframes {
    vantorix_core::keyframes::KeyframeStore store;
    // UseVantorixsKeyframes at the last caching: the project's own keyframes win.
    bool use_project_keyframes = false;
};

using SharedParamKeyframes = vbase::Shared<ParamKeyframes>;

struct BaseInstance {
    ManagerCache managers{kInstanceCacheCapacity};
    bool write_back_pending = true;
    std::uint64_t video_width = 0;
    std::uint64_t video_height = 0;
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::uint64_t timeline_width = 0;
    std::uint64_t timeline_height = 0;
    std::uint64_t frame_count = 0;
    double fps = 0.0;
    SharedParamKeyframes param_keyframes = vbase::make_shared_locked<ParamKeyframes>();
    bool has_motion_data = false;
    bool instance_id_unique = false;
    bool cache_keyframes_every_frame = true;
    bool framebuffer_inverted = false;
    bool stretch_scales_size = true;
    bool rotation_from_video = false;
    bool extra_flag_7 = false;

    // The defaults of a restored instance for which no state was stored.
    BaseInstance() = default;
    // A copy holds the same managers in the same recency order and a record of keyframes of
    // its own with the same contents.
    BaseInstance(const BaseInstance& other);
    BaseInstance& operator=(const BaseInstance& other);
    BaseInstance(BaseInstance&&) noexcept = default;
    BaseInstance& operator=(BaseInstance&&) noexcept = default;
};

// The state of a new effect instance. Logs "new_base_instance: {}" with `instance_id`; an
// empty id is replaced by the decimal text of a fresh random 64-bit number.
BaseInstance new_base_instance(std::string& instance_id);

// The process-wide state: the manager cache that all instances share, behind its mutex.
struct PluginGlobal {
    std::mutex managers_mutex;
    ManagerCache managers{kGlobalCacheCapacity};

    PluginGlobal() = default;
    PluginGlobal(const PluginGlobal&) = delete;
    PluginGlobal& operator=(const PluginGlobal&) = delete;
    ~PluginGlobal() { clear_managers(); }

    // At global set-down.
    void clear_managers() {
        std::lock_guard lock(managers_mutex);
        managers.clear();
    }
};

// ProjectPath, then "true" or "false" for DisableStretch, then InstanceId.
std::string manager_cache_key(std::string_view project_path, bool disable_stretch, std::string_view instance_id);

// What a manager's keyframe store asks before it looks at its own keyframes: the instance's
// cached host values, unless the project's keyframes win for a kind that the asking store
// holds itself.
class ParamKeyframeProvider {
public:
    explicit ParamKeyframeProvider(SharedParamKeyframes param_keyframes) : param_keyframes_(std::move(param_keyframes)) {}
    // `timestamp_ms` already carries the asking store's fps scale.
    std::optional<double> call(const vantorix_core::keyframes::KeyframeStore& asking_store,
                               vantorix_core::keyframes::KeyframeType kind, double timestamp_ms) const;

private:
    SharedParamKeyframes param_keyframes_;
};

// Makes a `ParamKeyframeProvider` of the instance's keyframes the provider of a manager's
// keyframe store, replacing (and releasing) its previous provider.
void install_keyframe_store(const SharedParamKeyframes& param_keyframes,
                            const vbase::Shared<vantorix_core::keyframes::KeyframeStore>& manager_keyframes);

// SipHash-1-3 with both keys 0 over the text's bytes and one byte 0xFF.
std::uint64_t hash_text(std::string_view text);

}  // namespace vantorix_plugin_base
