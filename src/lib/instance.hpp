#pragma once
// The effect's instances: each one's cached parameter values and host facts
// (`InstanceParams`), its plug-in base state, and the process-wide map from instance id to
// instance through which every command reaches its own.
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/param_id.hpp"
#include "vbase/rwlock.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantorix_adobe {

using vantorix_plugin_base::BaseInstance;
using vantorix_plugin_base::ParamId;

inline constexpr const char* kLogTarget = "vantorix_adobe";

// What the instance's renders wrote that the host's own parameters do not hold yet: a render
// writes none of the host's values, and the host takes them at its next call on its interface
// thread. The parameters whose cached values are to go to the host, and the enabled states and
// labels of controls. Not saved, and not one of the instance's values: instances of the same
// values are equal whatever their hosts hold.
struct HostBehind {
    std::set<ParamId> values;
    std::map<ParamId, bool> enabled;
    std::map<ParamId, std::string> labels;

    bool empty() const { return values.empty() && enabled.empty() && labels.empty(); }
    friend bool operator==(const HostBehind&, const HostBehind&) { return true; }
};

// Ordered maps: the flattened form lists entries in iteration order, so a restored instance
// flattens to the same bytes as the one it was made from.
struct InstanceParams {
    std::uint8_t marker = 1;
    std::string footage_path;
    std::string instance_id;
    std::uint64_t source_width = 0;
    std::uint64_t source_height = 0;
    double fps = 0.0;
    std::int64_t frame_duration_ticks = 0;
    std::map<ParamId, double> f64_values;
    std::map<ParamId, bool> bool_values;
    std::map<ParamId, std::string> string_values;
    std::map<ParamId, std::int32_t> i32_values;
    std::set<ParamId> keyframed_params;
    std::vector<double> video_speeds;
    std::uint64_t time_remap_hash = 0;
    HostBehind host_behind;

    bool operator==(const InstanceParams&) const = default;
};

using SharedParams = vbase::Shared<InstanceParams>;

struct Instance {
    // Made with the instance and never replaced (a copy of another instance copies its values
    // into it), so that the map hands it out for reads without the instance's lock.
    const SharedParams params;
    std::optional<BaseInstance> vantorix;
};

using SharedInstance = vbase::Shared<Instance>;

// Defaults, with `instance_id` the decimal text of a fresh draw.
InstanceParams new_instance_params();

// A new instance's base state. Logs "new_base_instance: \"{}\"" with the id text as given; an
// empty text is replaced by a fresh random decimal and claims the identity (flag 2).
BaseInstance new_base_instance(std::string& instance_id);

// Always a new instance under a fresh id.
std::uint64_t create_instance();
// A new instance under a fresh id that carries `old`'s contents with an identity of its own:
// every parameter value and host fact, the persisted base state and a copy of its keyframes,
// with a fresh identity text (also as the cached InstanceId value, which would otherwise bring
// the original's back on the next write-back) and the claim set. It starts without managers:
// the plug-in base applies some changes to every manager an instance caches, and the
// original's must not follow the copy's settings. The caller holds `old` read-locked.
std::uint64_t copy_instance(const Instance& old);
std::optional<SharedInstance> find_instance(std::uint64_t id);
// The cached values of a live instance, without its lock, which a frame's set-up holds for as
// long as a load takes: they have a lock of their own, held only around each access.
std::optional<SharedParams> find_instance_params(std::uint64_t id);
bool instance_is_live(std::uint64_t id);
// Replaces an entry under the same id.
void insert_instance(std::uint64_t id, SharedInstance instance);
// Releases every instance (held references stay usable) and forgets every held handle.
void clear_instances();
std::size_t instance_count();

// The sequence handles in their 8-byte form that the host holds, each with the id it carries,
// from the set-up that handed one out to the flatten or set-down that ends it. A live id held
// by another handle at a re-set-up is a duplicated effect, not the same one come back.
void hold_sequence(const void* handle, std::uint64_t id);
// The id inside a held handle was replaced; a handle not held stays so. An instance that no
// held handle names any more has no effect left to render for: its managers (whole clips)
// are released, as at a SequenceSetdown, and it stays findable by its id.
void retarget_sequence(const void* handle, std::uint64_t id);
// An instance that no held handle names after this (its effect deleted, or saved and closed)
// stays findable for an undo until a hundred more have been set aside after it; then it is
// released, and its flattened form brings it back.
void release_sequence(const void* handle);
bool held_elsewhere(std::uint64_t id, const void* except);

}  // namespace vantorix_adobe
