#include "vantorix_adobe/lib/global_data.hpp"

#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/lib/library_threads.hpp"
#include "vbase/log.hpp"

#include <cstddef>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorix_adobe {

namespace {

std::atomic<std::int32_t> g_aegp_plugin_id{0};
std::atomic<int> g_live_records{0};

struct PremiereSlot {
    std::mutex mutex;
    SharedGlobalData data;
};

PremiereSlot& premiere_slot() {
    static PremiereSlot slot;
    return slot;
}

struct KeptRecords {
    std::mutex mutex;
    std::uint64_t last = 0;
    std::unordered_map<std::uint64_t, SharedGlobalData> records;
};

// Never destroyed, and holding no memory of its own once emptied: at an unload the records are
// released before any static object is destroyed (`release_global_records`), and at the
// process's exit, when a record's release would reach objects that may be gone already, they
// are left alone.
KeptRecords& kept_records() {
    alignas(KeptRecords) static std::byte storage[sizeof(KeptRecords)];
    static KeptRecords* const kept = new (storage) KeptRecords;
    return *kept;
}

}  // namespace

EffectGlobalData::EffectGlobalData() { g_live_records.fetch_add(1, std::memory_order_acq_rel); }

EffectGlobalData::~EffectGlobalData() {
    param_map.reset();
    const bool last = g_live_records.fetch_sub(1, std::memory_order_acq_rel) == 1;
    drop_plugin_global(global, last);
    // The last registration set down: nothing renders until the next GlobalSetup, and the host
    // may unload the library now.
    if (last && !end_library_threads())
        VLOG_INFO(kLogTarget, "Worker threads kept: another host thread that rendered is still running");
}

void drop_plugin_global(PluginGlobal& global, bool empty_instance_map) {
    if (empty_instance_map) clear_instances();
    const auto* address = static_cast<const void*>(&global);
    VLOG_INFO(kLogTarget, "dropping plugin: {}", address);
    {
        std::lock_guard lock(global.managers_mutex);
        global.managers.for_each(
            [](const auto&, const auto& manager) { VLOG_INFO(kLogTarget, "arc count: {}", manager.use_count()); });
        global.managers.clear();
    }
    VLOG_INFO(kLogTarget, "dropped plugin: {}", address);
}

void set_premiere_plugin_global(SharedGlobalData data) {
    auto& slot = premiere_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.data) slot.data = std::move(data);
}

SharedGlobalData premiere_plugin_global() {
    auto& slot = premiere_slot();
    std::lock_guard lock(slot.mutex);
    return slot.data;
}

std::uint64_t keep_global_record(SharedGlobalData record) {
    auto& kept = kept_records();
    std::lock_guard lock(kept.mutex);
    const std::uint64_t number = ++kept.last;
    kept.records.emplace(number, std::move(record));
    return number;
}

SharedGlobalData kept_global_record(std::uint64_t number) {
    auto& kept = kept_records();
    std::lock_guard lock(kept.mutex);
    const auto it = kept.records.find(number);
    return it == kept.records.end() ? nullptr : it->second;
}

SharedGlobalData release_global_record(std::uint64_t number) {
    auto& kept = kept_records();
    std::lock_guard lock(kept.mutex);
    const auto it = kept.records.find(number);
    if (it == kept.records.end()) return nullptr;
    auto record = std::move(it->second);
    kept.records.erase(it);
    auto& slot = premiere_slot();
    std::lock_guard slot_lock(slot.mutex);
    if (slot.data == record) {
        // The oldest record left, a Premiere one first: its manager cache is the one its
        // registration's effect fills. The slot's reference to `record` ends here, the
        // caller's later.
        SharedGlobalData successor;
        std::uint64_t successor_number = 0;
        for (const auto& [n, r] : kept.records) {
            const bool better = !successor || (r->premiere && !successor->premiere) ||
                                (r->premiere == successor->premiere && n < successor_number);
            if (better) successor = r, successor_number = n;
        }
        slot.data = std::move(successor);
    }
    return record;
}

void leave_for_exit(SharedGlobalData record) {
    if (!record) return;
    // Never destroyed: nothing of it is released once the exit has begun.
    static auto* const left = new std::pair<std::mutex, std::vector<SharedGlobalData>>();
    std::lock_guard lock(left->first);
    left->second.push_back(std::move(record));
}

void release_global_records() {
    std::unordered_map<std::uint64_t, SharedGlobalData> released;
    {
        auto& kept = kept_records();
        std::lock_guard lock(kept.mutex);
        released.swap(kept.records);
    }
    SharedGlobalData premiere;
    {
        auto& slot = premiere_slot();
        std::lock_guard lock(slot.mutex);
        premiere = std::move(slot.data);
    }
    // The records drop here, outside both locks.
}

std::int32_t aegp_plugin_id() { return g_aegp_plugin_id.load(std::memory_order_relaxed); }
void set_aegp_plugin_id(std::int32_t id) { g_aegp_plugin_id.store(id, std::memory_order_relaxed); }

}  // namespace vantorix_adobe
