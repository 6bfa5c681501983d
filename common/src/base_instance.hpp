#pragma once
// The plug-in base's state of one effect instance, the process-wide plug-in state that all
// instances share, and the two caches of core managers that they hold.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/stabilization/lru_cache.hpp"
#include "vantorix_plugin_base/errors.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/rwlock.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantorix_plugin_base {

using ManagerRef = std::shared_ptr<vantorix_core::CoreManager>;
// Text key (`manager_cache_key`) -> manager; a dropped entry releases only its reference.
using ManagerCache = vantorix_core::stabilization::LruCache<std::string, ManagerRef>;

inline constexpr std::size_t kInstanceCacheCapacity = 20;
inline constexpr std::size_t kGlobalCacheCapacity = 8;

// One caching of an instance's host parameter values as keyframes (timestamps in µs). Never
// changed once made: a manager's keyframe provider answers from the one it was given, until it
// is given the next one together with the marks that recompute the manager from it, so that
// its frames never mix values of two cachings.
struct ParamKeyframeValues {
    vantorix_core::keyframes::KeyframeStore store;
    // UseVantorixsKeyframes at the caching: the project's own keyframes win.
    bool use_project_keyframes = false;
};

using SharedParamKeyframeValues = std::shared_ptr<const ParamKeyframeValues>;
using SharedKeyframeProvider = std::shared_ptr<vantorix_core::keyframes::KeyframeProvider>;

// A manager's keyframe provider that answers from one caching (`ParamKeyframeProvider`).
SharedKeyframeProvider keyframe_provider_of(SharedParamKeyframeValues values);

// The instance's record of its latest caching, from which its managers' providers are given
// their values.
struct ParamKeyframes {
    SharedParamKeyframeValues values = std::make_shared<const ParamKeyframeValues>();
    // One provider per caching: a manager whose provider is this one renders from `values`,
    // and a frame asked with them tells them by it.
    SharedKeyframeProvider provider = keyframe_provider_of(values);
    // Counts the cachings: a manager recomputed before the last one is behind its values.
    std::uint64_t version = 0;
    // What the last caching read, short of the per-frame values of keyframed parameters
    // (`keyframe_signature`).
    std::uint64_t signature = 0;

    // The next caching.
    void replace(SharedParamKeyframeValues next);
};

using SharedParamKeyframes = vbase::Shared<ParamKeyframes>;

// Where a manager's clip came from, which says what texts it was loaded from.
enum class LoadSource : std::uint8_t { Project, Video, VideoFallback };

// What a manager's build took from the host beyond its cache key: the values it applies to
// the manager directly, and fingerprints of the texts the clip came from (0 for a text it did
// not read). Numbers are kept as bit patterns, so that a NaN read twice is the same value.
struct BuildInputs {
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::optional<std::int32_t> integration_method;
    std::optional<std::int32_t> interpolation;
    std::optional<bool> overview;
    std::optional<bool> include_project_data;
    std::uint64_t project_data = 0;
    std::uint64_t lens_profile = 0;
    std::uint64_t preset = 0;
    bool framebuffer_inverted = false;
    bool stretch_scales_size = false;
    friend bool operator==(const BuildInputs&, const BuildInputs&) = default;
};

// A manager the instance built, with what it was built from and the keyframe caching it was
// last recomputed against.
struct BuiltManager {
    std::weak_ptr<vantorix_core::CoreManager> manager;
    LoadSource source = LoadSource::Project;
    BuildInputs inputs;
    std::uint64_t keyframes_version = 0;
    // The stamp of the project file the clip was read from, taken before the read; none for a
    // clip from another text, or a file whose stamp could not be taken.
    std::optional<vbase::platform::FileStamp> project_file;
    // The Status of its build where the controls hold some of the project's values otherwise
    // (within their ranges), naming them; shown with the loaded state until the user changes a
    // value. Empty otherwise.
    std::string held_note;
};

// A load that failed, remembered with what it was tried from: the same key, inputs and project
// file give the same error without reading the file again.
struct FailedLoad {
    std::string key;
    BuildInputs inputs;
    std::optional<vbase::platform::FileStamp> stamp;
    BaseError error;
    // What the failure left in Status, shown again where a change has replaced it.
    std::string status;
};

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
    // Not persisted: the builds behind the cached managers, by cache key; the last failed load;
    // the reason last logged for rendering without a clip.
    std::map<std::string, BuiltManager> built;
    std::optional<FailedLoad> failed_load;
    std::string unloaded_reason;
    // The values the user set while the project's values were still to be written back (a load
    // that failed, or none yet): the load that writes them back leaves these as the user set them.
    // Not persisted.
    std::set<ParamId> set_by_user;
    // The loaded state the host's controls were last switched to (by a render's request, at the
    // host's next call on its interface thread); a copy's controls are its own.
    std::optional<bool> controls_loaded;

    // The defaults of a restored instance for which no state was stored.
    BaseInstance() = default;
    // A copy holds the same managers in the same recency order, what they were built from, and
    // a record of keyframes of its own with the same contents.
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

// What a manager's keyframe store asks before it looks at its own keyframes: the cached host
// values of one caching, unless the project's keyframes win for a kind that the asking store
// holds itself.
class ParamKeyframeProvider {
public:
    explicit ParamKeyframeProvider(SharedParamKeyframeValues values) : values_(std::move(values)) {}
    // `timestamp_ms` already carries the asking store's fps scale.
    std::optional<double> call(const vantorix_core::keyframes::KeyframeStore& asking_store,
                               vantorix_core::keyframes::KeyframeType kind, double timestamp_ms) const;
    // Whether its answers for `kind` can differ between two times: a parameter the host does
    // not animate is cached as one value.
    bool varies(vantorix_core::keyframes::KeyframeType kind) const;

private:
    SharedParamKeyframeValues values_;
};

// Makes a `ParamKeyframeProvider` of the instance's latest caching the provider of a manager's
// keyframe store, replacing (and releasing) its previous provider. Where the manager may be
// shared, the caller holds its `hold_for_change` and marks it for the values it was given.
void install_keyframe_store(const SharedParamKeyframes& param_keyframes,
                            const vbase::Shared<vantorix_core::keyframes::KeyframeStore>& manager_keyframes);

// The caching a frame was asked with, put back in place (with a whole recomputation) where a
// frame asked with another one has put its own since: frames of several cachings may share a
// manager while the host renders several at once and the user edits the values.
class FrameKeyframes final : public vantorix_core::FrameInputs {
public:
    explicit FrameKeyframes(SharedKeyframeProvider provider) : provider_(std::move(provider)) {}
    bool current(const vantorix_core::CoreManager& manager) const override;
    void apply(vantorix_core::CoreManager& manager) const override;

private:
    SharedKeyframeProvider provider_;
};

// Whether the manager renders from the caching of `provider`.
bool renders_with(const vantorix_core::CoreManager& manager, const SharedKeyframeProvider& provider);

// Sets the record's UseVantorixsKeyframes as a new caching (with a new version) when it differs:
// the managers take it with their next recomputation from the caching.
void set_use_project_keyframes(ParamKeyframes& record, bool on);

// SipHash-1-3 with both keys 0 over the text's bytes and one byte 0xFF.
std::uint64_t hash_text(std::string_view text);

// A quick fingerprint of a text within one process; never 0.
std::uint64_t text_fingerprint(std::string_view text);

}  // namespace vantorix_plugin_base
