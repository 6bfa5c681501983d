/*
 * Gives suite functions that carry no context a way to reach one particular registry, for up to 16
 * registries alive at once. The constructor claims a free entry of g_slots and puts that entry's
 * two functions into basic_; a call through them loads the pointer in the slot and goes on to
 * acquire or release. Those two, the knobs and the queries lock one mutex, so threads may acquire
 * suites while a test sets knobs or reads counts.
 */
#include "testhost/suite_registry.hpp"

#include "vbase/failure.hpp"

#include <array>
#include <atomic>
#include <utility>

namespace testhost {

namespace {

// The basic suite's functions carry no context, so each registry gets functions of its own:
// one instantiation per slot reaches the registry kept in that slot.
constexpr int kSlots = 16;
// Null marks a free slot; otherwise it holds the registry's address from its constructor to its
// destructor.
std::array<std::atomic<SuiteRegistry*>, kSlots> g_slots{};

template <int Slot>
std::int32_t acquire_in(const char* name, std::int32_t version, const void** suite) {
    return g_slots[Slot].load()->acquire(name, version, suite);
}

template <int Slot>
std::int32_t release_in(const char* name, std::int32_t version) {
    return g_slots[Slot].load()->release(name, version);
}

template <int... Slots>
constexpr std::array<std::pair<fxhostkit::abi::AcquireSuiteFn, fxhostkit::abi::ReleaseSuiteFn>, kSlots> slot_functions(
    std::integer_sequence<int, Slots...>) {
    // Expands once per slot number, so element 3 holds acquire_in<3> and release_in<3>.
    return {std::pair{&acquire_in<Slots>, &release_in<Slots>}...};
}

constexpr auto kSlotFunctions = slot_functions(std::make_integer_sequence<int, kSlots>{});

}  // namespace

SuiteRegistry::SuiteRegistry() {
    for (int i = 0; i < kSlots; ++i) {
        // Reset on each pass, because a failed exchange overwrites it with the pointer found
        // there.
        SuiteRegistry* expected = nullptr;
        // Claims the slot only while it is still null, so registries constructed on two threads
        // cannot share one.
        if (g_slots[i].compare_exchange_strong(expected, this)) {
            slot_ = i;
            break;
        }
    }
    VCHECK(slot_ >= 0, "More than {} test host registries at once", kSlots);
    basic_.acquire_suite = kSlotFunctions[slot_].first;
    basic_.release_suite = kSlotFunctions[slot_].second;
}

SuiteRegistry::~SuiteRegistry() { g_slots[slot_].store(nullptr); }

void SuiteRegistry::provide(const std::string& name, std::int32_t version,
                            std::vector<fxhostkit::abi::SuiteFunction> table) {
    std::lock_guard lock(mutex_);
    // Replaces the table alone; an absent or failing knob set earlier stays in force.
    entries_[{name, version}].table = std::move(table);
}

void SuiteRegistry::set_absent(const std::string& name, std::int32_t version, bool absent) {
    std::lock_guard lock(mutex_);
    entries_[{name, version}].absent = absent;
}

void SuiteRegistry::set_failing(const std::string& name, std::int32_t version, std::int32_t code) {
    std::lock_guard lock(mutex_);
    entries_[{name, version}].failing = code;
}

void SuiteRegistry::set_null_entry(const std::string& name, std::int32_t version, int position) {
    std::lock_guard lock(mutex_);
    auto& table = entries_[{name, version}].table;
    // Position 3 in a table of 2 grows it to 4, with entries 2 and 3 null.
    if (static_cast<int>(table.size()) <= position) table.resize(position + 1);
    table[position] = nullptr;
}

std::vector<SuiteRegistry::Event> SuiteRegistry::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void SuiteRegistry::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

int SuiteRegistry::acquisitions(const std::string& name, std::int32_t version) const {
    std::lock_guard lock(mutex_);
    const auto it = granted_.find({name, version});
    return it == granted_.end() ? 0 : it->second;
}

std::map<std::pair<std::string, std::int32_t>, int> SuiteRegistry::unbalanced() const {
    std::lock_guard lock(mutex_);
    std::map<std::pair<std::string, std::int32_t>, int> result;
    for (const auto& [key, count] : outstanding_)
        if (count != 0) result[key] = count;
    return result;
}

std::int32_t SuiteRegistry::acquire(const char* name, std::int32_t version, const void** suite) {
    std::lock_guard lock(mutex_);
    const std::pair<std::string, std::int32_t> key{name != nullptr ? name : "", version};
    const auto it = entries_.find(key);
    // An entry that only a knob created has an empty table and counts as missing, whatever its
    // failing code.
    const bool present = it != entries_.end() && !it->second.absent && !it->second.table.empty();
    std::int32_t result = 0;
    if (!present)
        result = kSuiteMissingCode;
    else if (it->second.failing != 0)
        result = it->second.failing;
    // Refused requests are recorded too, with granted false.
    events_.push_back({true, key.first, version, result == 0});
    if (result != 0) return result;
    *suite = it->second.table.data();
    ++outstanding_[key];
    ++granted_[key];
    return 0;
}

std::int32_t SuiteRegistry::release(const char* name, std::int32_t version) {
    std::lock_guard lock(mutex_);
    const std::pair<std::string, std::int32_t> key{name != nullptr ? name : "", version};
    events_.push_back({false, key.first, version, false});
    // A release without an acquisition starts from 0 and leaves -1, which unbalanced reports.
    --outstanding_[key];
    return 0;
}

}  // namespace testhost
