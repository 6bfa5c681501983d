/*
 * Stores a test host's parameter records in a deque: the constructor makes record 0 and add
 * appends the rest, with their texts copied into a map the store owns. A check-out looks first for
 * a record set for that exact time, then takes the stored record and, if the index has keyframes,
 * puts in the value at that time. Around a command, present_at writes the keyframed values into
 * the stored records, and afterwards keep_changes_at turns flagged changes back into keys. Calls
 * are logged under the mutex, and outstanding() derives the open check-outs from that log and two
 * counters.
 */
#include "testhost/param_store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace testhost {

namespace abi = fxhostkit::abi;

namespace {
constexpr std::int32_t kInvalidIndex = 513;
constexpr std::int32_t kBadCallbackParameter = 516;
constexpr std::int32_t kFloatSlider = 10;
constexpr std::int32_t kValueChanged = 1;

constexpr std::int32_t kCheckbox = 4;
constexpr std::int32_t kPopup = 7;

// The value of a number's record as bits; none for a record of another kind.
std::optional<std::uint64_t> number_of(const abi::ParamDef& def) {
    switch (def.param_type) {
        case kCheckbox: return static_cast<std::uint32_t>(def.u.checkbox.value);
        case kPopup: return static_cast<std::uint32_t>(def.u.popup.value);
        case kFloatSlider: return std::bit_cast<std::uint64_t>(def.u.float_slider.value);
        default: return std::nullopt;
    }
}

// The four-iterator form of std::equal also compares the lengths, so a list that is only a prefix
// of the other is not the same.
bool same_keys(const std::vector<TimeKey>& a, const std::vector<TimeKey>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TimeKey& x, const TimeKey& y) {
        return std::bit_cast<std::uint64_t>(x.seconds) == std::bit_cast<std::uint64_t>(y.seconds) &&
               std::bit_cast<std::uint64_t>(x.value) == std::bit_cast<std::uint64_t>(y.value);
    });
}

// Null means either a kind without a text or a record whose pointer is null; add copies nothing in
// both cases.
const char* text_pointer(const abi::ParamDef& def) {
    switch (def.param_type) {
        case 4: return def.u.checkbox.text;
        case 7: return def.u.popup.names;
        case 15: return def.u.button.text;
        default: return nullptr;
    }
}
}  // namespace

ParamStore::ParamStore() {
    abi::ParamDef input{};
    input.param_type = 0;
    records_.push_back(input);
}

std::int32_t ParamStore::add(std::int32_t index, const abi::ParamDef& def) {
    std::lock_guard lock(mutex_);
    // Only -1, which appends, is accepted; any other index leaves the store unchanged.
    if (index != -1) return kInvalidIndex;
    records_.push_back(def);
    // The host keeps its own copy of the texts and points its record at it: the plug-in may
    // free its buffers once the definition is added.
    if (const char* text = text_pointer(def)) {
        // The key is the index of the record just pushed. The strings sit in map nodes, which do
        // not move when others are added, so the pointer put into the record stays valid as later
        // parameters arrive.
        const char* copy = texts_.insert_or_assign(records_.size() - 1, std::string(text)).first->second.c_str();
        auto& record = records_.back();
        switch (record.param_type) {
            case 4: record.u.checkbox.text = copy; break;
            case 7: record.u.popup.names = copy; break;
            default: record.u.button.text = copy; break;
        }
    }
    return 0;
}

std::optional<std::string> ParamStore::text_of(std::size_t index) const {
    const auto it = texts_.find(index);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

std::int32_t ParamStore::checkout(std::int32_t index, std::int32_t time, std::int32_t time_step,
                                  std::uint32_t time_scale, abi::ParamDef* out) {
    std::lock_guard lock(mutex_);
    if (out == nullptr) return kBadCallbackParameter;
    // Logged before the checks below, so refused check-outs appear in the log too; each refusal
    // raises refused_ to cancel its entry. Three check-outs with one refused and one checked in
    // leave 3 - 1 - 1 = 1 outstanding. A null `out` returns earlier and is not logged.
    checkouts_.push_back({index, time, time_step, time_scale});
    // A refused check-out, or one that gives no definition, needs no check-in.
    if (checkout_result_ != 0) {
        ++refused_;
        return checkout_result_;
    }
    // Answers success while `*out` keeps what the caller had in it, so an effect must not take a 0
    // result as proof that the record was filled.
    if (checkout_untouched_ || index < 0 || static_cast<std::size_t>(index) >= records_.size()) {
        ++refused_;
        return 0;
    }
    // The lookup uses the raw time without its scale: a record set at time 1 answers both 1/30 and
    // 1/60. Such a record wins over keyframes.
    const auto at = at_time_.find({index, time});
    *out = at != at_time_.end() ? at->second : records_[static_cast<std::size_t>(index)];
    if (const auto keyed = keys_.find(index); at == at_time_.end() && keyed != keys_.end() && !keyed->second.empty()) {
        // A time needs its scale; the effect checks in only what it was given.
        if (time_scale == 0) {
            ++refused_;
            return kBadCallbackParameter;
        }
        // Only the caller's copy gets the interpolated value; the stored record stays as it was.
        // Time 15 at scale 30 asks for the value at 0.5 seconds.
        out->u.float_slider.value = value_at(keyed->second, static_cast<double>(time) / static_cast<double>(time_scale));
    }
    return 0;
}

// Check-ins are only counted; the definition is not matched with the check-out it came from.
std::int32_t ParamStore::checkin(abi::ParamDef*) {
    std::lock_guard lock(mutex_);
    ++checkins_;
    return 0;
}

std::int32_t ParamStore::update_ui(std::int32_t index, const abi::ParamDef* def) {
    std::lock_guard lock(mutex_);
    if (def == nullptr) return kBadCallbackParameter;
    // The copy is logged before the configured result is returned, so an update told to fail is
    // still visible in ui_updates().
    ui_updates_.emplace_back(index, *def);
    return update_ui_result_;
}

std::int32_t ParamStore::keyframe_count(std::int32_t index, std::int32_t* out) {
    std::lock_guard lock(mutex_);
    // Logged before the arguments are checked, so refused queries are recorded as well.
    keyframe_queries_.push_back(index);
    if (out == nullptr || index < 0 || static_cast<std::size_t>(index) >= records_.size()) return kInvalidIndex;
    // A count set with set_keyframe_count wins over the number of real keys; with neither, the
    // answer is 0.
    const auto it = keyframes_.find(index);
    const auto keyed = keys_.find(index);
    *out = it != keyframes_.end() ? it->second : keyed != keys_.end() ? static_cast<std::int32_t>(keyed->second.size()) : 0;
    return 0;
}

std::int32_t ParamStore::register_ui(const abi::CustomUiInfo* info) {
    std::lock_guard lock(mutex_);
    if (info == nullptr) return kBadCallbackParameter;
    registered_ui_.push_back(*info);
    return 0;
}

void ParamStore::forget_calls() {
    std::lock_guard lock(mutex_);
    // Must be read before the log is cleared. With two open check-outs checkins_ becomes -2, so
    // outstanding() gives 0 - 0 - (-2) = 2 and later check-ins bring it down to 0; until then
    // checkins() can be negative.
    const int open = outstanding();
    checkouts_.clear();
    checkins_ = -open;
    refused_ = 0;
    ui_updates_.clear();
    keyframe_queries_.clear();
}

// Appending to a deque does not move its elements, so these pointers survive later calls of add.
std::vector<abi::ParamDef*> ParamStore::pointers() {
    std::vector<abi::ParamDef*> list;
    for (auto& record : records_) list.push_back(&record);
    return list;
}

void ParamStore::set_record(std::size_t index, const abi::ParamDef& def) {
    std::lock_guard lock(mutex_);
    // The whole record is replaced, its text pointer included, while texts_ stays as it is; at()
    // throws for an unknown index.
    records_.at(index) = def;
}

ParamStore::Values ParamStore::values() {
    std::lock_guard lock(mutex_);
    return {std::vector<abi::ParamDef>(records_.begin(), records_.end()), at_time_, keyframes_, keys_};
}

void ParamStore::restore(const Values& values) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < std::min(records_.size(), values.records.size()); ++i) {
        auto& record = records_[i];
        const auto& kept = values.records[i];
        // Records are matched by index and kind. One whose kind differs keeps its present value,
        // and so do records beyond the shorter of the two lists.
        if (record.param_type != kept.param_type) continue;
        switch (record.param_type) {
            case kCheckbox: record.u.checkbox.value = kept.u.checkbox.value; break;
            case kPopup: record.u.popup.value = kept.u.popup.value; break;
            case kFloatSlider: record.u.float_slider.value = kept.u.float_slider.value; break;
            default: break;
        }
    }
    at_time_ = values.at_time;
    keyframes_ = values.keyframe_counts;
    keys_ = values.keys;
}

void ParamStore::reset_numbers() {
    std::lock_guard lock(mutex_);
    for (auto& record : records_) {
        switch (record.param_type) {
            case kCheckbox: record.u.checkbox.value = record.u.checkbox.dephault; break;
            case kPopup: record.u.popup.value = record.u.popup.dephault; break;
            case kFloatSlider: record.u.float_slider.value = record.u.float_slider.dephault; break;
            default: break;
        }
    }
    at_time_.clear();
    keyframes_.clear();
    keys_.clear();
}

// Names, texts and flags do not count. The maps are ordered, so walking them in pairs compares
// equal keys; an index with an empty key list still differs from an index without an entry.
bool ParamStore::same_values(const Values& a, const Values& b) {
    if (a.records.size() != b.records.size() || a.keyframe_counts != b.keyframe_counts) return false;
    for (std::size_t i = 0; i < a.records.size(); ++i)
        if (number_of(a.records[i]) != number_of(b.records[i])) return false;
    if (!std::equal(a.keys.begin(), a.keys.end(), b.keys.begin(), b.keys.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first && same_keys(x.second, y.second); }))
        return false;
    return std::equal(a.at_time.begin(), a.at_time.end(), b.at_time.begin(), b.at_time.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first && number_of(x.second) == number_of(y.second); });
}

void ParamStore::set_at_time(std::int32_t index, std::int32_t time, const abi::ParamDef& def) {
    std::lock_guard lock(mutex_);
    at_time_[{index, time}] = def;
}

void ParamStore::set_keyframes(std::int32_t index, std::vector<Key> keys) {
    std::lock_guard lock(mutex_);
    // keep_changes_at finds its place to insert with upper_bound, which needs the keys in time
    // order.
    sort_by_time(keys);
    // Checked before keys_ is touched, so a throw leaves the old keys in place. Code that walks
    // keys_ writes float_slider.value without looking at the kind and relies on this. A negative
    // index becomes a huge size_t and makes at() throw.
    if (records_.at(static_cast<std::size_t>(index)).param_type != kFloatSlider) throw std::invalid_argument("keyframes only on a float slider");
    // A change the effect made before was taken by the host with the command that made it.
    records_.at(static_cast<std::size_t>(index)).change_flags &= ~kValueChanged;
    keys_[index] = std::move(keys);
}

void ParamStore::set_keyframe_count(std::int32_t index, std::int32_t count) {
    std::lock_guard lock(mutex_);
    keyframes_[index] = count;
}

std::vector<ParamStore::Key> ParamStore::keyframes(std::int32_t index) {
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(index);
    return it == keys_.end() ? std::vector<Key>{} : it->second;
}

void ParamStore::present_at(std::int32_t time, std::uint32_t scale) {
    std::lock_guard lock(mutex_);
    if (scale == 0) return;
    for (const auto& [index, keys] : keys_) {
        // An emptied key list leaves the slider at its stored value.
        if (keys.empty()) continue;
        records_.at(static_cast<std::size_t>(index)).u.float_slider.value =
            value_at(keys, static_cast<double>(time) / static_cast<double>(scale));
    }
}

void ParamStore::keep_changes_at(std::int32_t time, std::uint32_t scale) {
    std::lock_guard lock(mutex_);
    if (scale == 0) return;
    const double seconds = static_cast<double>(time) / static_cast<double>(scale);
    for (auto& [index, keys] : keys_) {
        auto& record = records_.at(static_cast<std::size_t>(index));
        // Without the flag test each command would leave a key at its time, because present_at has
        // already written an interpolated value into the record.
        if (keys.empty() || (record.change_flags & kValueChanged) == 0) continue;
        record.change_flags &= ~kValueChanged;
        const double value = record.u.float_slider.value;
        // Exact equality works because the same quotient gives the same double: 15/30 and 30/60
        // both find a key at 0.5.
        const auto same = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.seconds == seconds; });
        if (same != keys.end()) {
            same->value = value;
        } else {
            // Inserting at the first later key keeps the order: with keys at 0 and 2 seconds, a
            // change at 1 second goes between them.
            keys.insert(std::upper_bound(keys.begin(), keys.end(), seconds,
                                         [](double t, const Key& k) { return t < k.seconds; }),
                        Key{seconds, value});
        }
    }
}

}  // namespace testhost
