/*
 * Holds the process-wide table of effect instances and tracks which host sequence handles name
 * them. An instance is entered under a random 64-bit id, handles are then tied to that id, and
 * once the last handle lets go the id joins a bounded waiting list instead of being dropped at
 * once. The table has a reader-writer lock, the handle bookkeeping a separate mutex, and the two
 * are never held together here. Lookups hand out shared references, so an instance dropped from
 * the table lives on until its last user finishes.
 */
#include "vantorix_adobe/lib/instance.hpp"

#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorix_adobe {

namespace {

// Keyed by ids drawn at random: a hash keyed per process keeps them spread however they fall.
struct KeyedHash {
    // Drawn per hash object and copied or swapped along with it, so a map's buckets always match
    // its own key.
    std::uint64_t key = vbase::random_u64();
    std::size_t operator()(std::uint64_t id) const {
        // Each xor-shift and odd multiplication is reversible, so distinct ids stay distinct in
        // the 64-bit result.
        std::uint64_t x = id ^ key;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<std::size_t>(x ^ (x >> 31));
    }
};

// Each instance with its cached values, which a reader reaches without the instance's lock.
struct MapEntry {
    SharedInstance instance;
    // The same object as the instance's own `params`, captured at insertion; change its contents
    // in place, since replacing the pointer in the instance would leave this one behind.
    SharedParams params;
};
using InstanceMap = std::unordered_map<std::uint64_t, MapEntry, KeyedHash>;

vbase::RwLock<InstanceMap>& instance_map() {
    static vbase::RwLock<InstanceMap> map;
    return map;
}

// The mutex guards both containers. An id stands in `aside` at most once, and never while a handle
// in `ids` names it.
struct HeldSequences {
    std::mutex mutex;
    std::unordered_map<const void*, std::uint64_t> ids;
    // Instances that no held handle names, their effects deleted (or saved and closed), the most
    // recent last: kept for an undo, and released once more than kKeptAside others followed them.
    std::deque<std::uint64_t> aside;
};

// More than a host's undo goes back: an effect deleted that long ago comes back from its
// flattened form, if at all.
constexpr std::size_t kKeptAside = 100;

// Under the mutex. The ids to release from the map, once the mutex is let go.
std::vector<std::uint64_t> set_aside(HeldSequences& held, std::uint64_t id) {
    // Another handle may still name the instance, in which case it is not set aside.
    if (std::ranges::any_of(held.ids, [&](const auto& entry) { return entry.second == id; })) return {};
    std::erase(held.aside, id);
    held.aside.push_back(id);
    std::vector<std::uint64_t> released;
    // With 100 ids waiting, a new one makes 101 and the front, the oldest, is released; an id
    // already waiting only moves to the back.
    while (held.aside.size() > kKeptAside) {
        released.push_back(held.aside.front());
        held.aside.pop_front();
    }
    return released;
}

void release_from_map(const std::vector<std::uint64_t>& ids) {
    if (ids.empty()) return;
    std::vector<MapEntry> dropped;
    {
        auto map = instance_map().write();
        for (const std::uint64_t id : ids) {
            const auto it = map->find(id);
            if (it == map->end()) continue;
            dropped.push_back(std::move(it->second));
            map->erase(it);
        }
    }
    // The instances end here, outside the map's lock, unless a render still holds one.
}

HeldSequences& held_sequences() {
    static HeldSequences held;
    return held;
}

}  // namespace

InstanceParams new_instance_params() {
    InstanceParams params;
    params.instance_id = std::to_string(vbase::wyrand_u64());
    params.string_values[ParamId::Status] = "---";
    return params;
}

// An empty id is filled in through the reference, so the caller's parameters and the base agree on
// it.
BaseInstance new_base_instance(std::string& instance_id) {
    VLOG_INFO(kLogTarget, "new_base_instance: \"{}\"", instance_id);
    BaseInstance base;
    base.stretch_scales_size = false;
    base.rotation_from_video = true;
    if (instance_id.empty()) {
        instance_id = std::to_string(vbase::wyrand_u64());
        base.instance_id_unique = true;
    }
    return base;
}

// The map key and the textual `instance_id` in the parameters are separate draws; the returned key
// is what the lookups take.
std::uint64_t create_instance() {
    const std::uint64_t id = vbase::wyrand_u64();
    auto params = new_instance_params();
    // Must come before `params` is moved from below.
    auto base = new_base_instance(params.instance_id);
    auto instance = vbase::make_shared_locked<Instance>(
        Instance{vbase::make_shared_locked<InstanceParams>(std::move(params)), std::move(base)});
    insert_instance(id, std::move(instance));
    return id;
}

// Builds a fresh instance and overwrites its contents, requiring that the source already has its
// base.
std::uint64_t copy_instance(const Instance& old) {
    VCHECK(old.vantorix.has_value(), "assertion failed: self.vantorix.is_some()");
    const std::uint64_t new_id = create_instance();
    auto fresh_shared = find_instance(new_id);
    VCHECK(fresh_shared.has_value(), "Instance not found in static map");
    auto fresh = (*fresh_shared)->write();
    InstanceParams copy = *old.params->read();
    copy.instance_id = std::to_string(vbase::random_u64());
    // The id may also be cached among the string values; left alone, that entry would still name
    // the source.
    if (auto cached = copy.string_values.find(ParamId::InstanceId); cached != copy.string_values.end())
        cached->second = copy.instance_id;
    *fresh->params->write() = std::move(copy);
    fresh->vantorix = *old.vantorix;
    // The copy starts with an empty manager cache of its own.
    fresh->vantorix->managers.clear();
    fresh->vantorix->instance_id_unique = true;
    return new_id;
}

std::optional<SharedInstance> find_instance(std::uint64_t id) {
    const auto map = instance_map().read();
    const auto it = map->find(id);
    if (it == map->end()) return std::nullopt;
    return it->second.instance;
}

std::optional<SharedParams> find_instance_params(std::uint64_t id) {
    const auto map = instance_map().read();
    const auto it = map->find(id);
    if (it == map->end()) return std::nullopt;
    return it->second.params;
}

bool instance_is_live(std::uint64_t id) { return instance_map().read()->contains(id); }

void insert_instance(std::uint64_t id, SharedInstance instance) {
    // Read before the map is locked, so the map's lock never waits for an instance's, and before
    // `instance` is moved from.
    SharedParams params = instance->read()->params;
    MapEntry replaced;
    {
        auto map = instance_map().write();
        auto& slot = (*map)[id];
        replaced = std::exchange(slot, MapEntry{std::move(instance), std::move(params)});
    }
    // `replaced` ends here, outside the map's lock.
}

void clear_instances() {
    InstanceMap dropped;
    {
        auto map = instance_map().write();
        // The swap leaves the map empty under a brief lock; the old instances end when `dropped`
        // goes out of scope, after both locks are released.
        dropped.swap(*map);
    }
    auto& held = held_sequences();
    std::lock_guard lock(held.mutex);
    held.ids.clear();
    held.aside.clear();
}

std::size_t instance_count() { return instance_map().read()->size(); }

void hold_sequence(const void* handle, std::uint64_t id) {
    auto& held = held_sequences();
    std::lock_guard lock(held.mutex);
    held.ids[handle] = id;
    // A held id must leave the waiting list, or later deletions could push a live instance out of
    // the map.
    std::erase(held.aside, id);
}

// Points a known handle at another instance; an unknown handle is ignored. If no handle names the
// previous instance any more, it is set aside and its manager cache emptied, while the instance
// itself stays findable.
void retarget_sequence(const void* handle, std::uint64_t id) {
    std::optional<std::uint64_t> orphan;
    std::vector<std::uint64_t> released;
    {
        auto& held = held_sequences();
        std::lock_guard lock(held.mutex);
        auto it = held.ids.find(handle);
        if (it == held.ids.end()) return;
        const std::uint64_t previous = std::exchange(it->second, id);
        std::erase(held.aside, id);
        if (previous != id && std::ranges::none_of(held.ids, [&](const auto& entry) { return entry.second == previous; })) {
            orphan = previous;
            released = set_aside(held, previous);
        }
    }
    release_from_map(released);
    if (!orphan) return;
    // Looked up afresh, without the handle mutex, because the instance may have left the map
    // meanwhile.
    const auto instance = find_instance(*orphan);
    if (!instance) return;
    auto guard = (*instance)->write();
    if (guard->vantorix) guard->vantorix->managers.clear();
}

void release_sequence(const void* handle) {
    std::vector<std::uint64_t> released;
    {
        auto& held = held_sequences();
        std::lock_guard lock(held.mutex);
        const auto it = held.ids.find(handle);
        if (it == held.ids.end()) return;
        const std::uint64_t id = it->second;
        held.ids.erase(it);
        released = set_aside(held, id);
    }
    release_from_map(released);
}

// Tells whether a handle other than `except` names the id: with handles A and B both on id 7,
// excluding A gives true, and once B is released it gives false.
bool held_elsewhere(std::uint64_t id, const void* except) {
    auto& held = held_sequences();
    std::lock_guard lock(held.mutex);
    return std::ranges::any_of(held.ids, [&](const auto& entry) { return entry.second == id && entry.first != except; });
}

}  // namespace vantorix_adobe
