#include "testhost/param_store.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testhost {

namespace abi = fxhostkit::abi;

namespace {
constexpr std::int32_t kInvalidIndex = 513;
constexpr std::int32_t kBadCallbackParameter = 516;
constexpr std::int32_t kFloatSlider = 10;
constexpr std::int32_t kValueChanged = 1;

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
    if (index != -1) return kInvalidIndex;
    records_.push_back(def);
    // The host keeps its own copy of the texts and points its record at it: the plug-in may
    // free its buffers once the definition is added.
    if (const char* text = text_pointer(def)) {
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
    checkouts_.push_back({index, time, time_step, time_scale});
    // A refused check-out, or one that gives no definition, needs no check-in.
    if (checkout_result_ != 0) {
        ++refused_;
        return checkout_result_;
    }
    if (checkout_untouched_ || index < 0 || static_cast<std::size_t>(index) >= records_.size()) {
        ++refused_;
        return 0;
    }
    const auto at = at_time_.find({index, time});
    *out = at != at_time_.end() ? at->second : records_[static_cast<std::size_t>(index)];
    if (const auto keyed = keys_.find(index); at == at_time_.end() && keyed != keys_.end() && !keyed->second.empty()) {
        // A time needs its scale; the effect checks in only what it was given.
        if (time_scale == 0) {
            ++refused_;
            return kBadCallbackParameter;
        }
        out->u.float_slider.value = value_at(keyed->second, static_cast<double>(time) / static_cast<double>(time_scale));
    }
    return 0;
}

std::int32_t ParamStore::checkin(abi::ParamDef*) {
    std::lock_guard lock(mutex_);
    ++checkins_;
    return 0;
}

std::int32_t ParamStore::update_ui(std::int32_t index, const abi::ParamDef* def) {
    std::lock_guard lock(mutex_);
    if (def == nullptr) return kBadCallbackParameter;
    ui_updates_.emplace_back(index, *def);
    return update_ui_result_;
}

std::int32_t ParamStore::keyframe_count(std::int32_t index, std::int32_t* out) {
    std::lock_guard lock(mutex_);
    keyframe_queries_.push_back(index);
    if (out == nullptr || index < 0 || static_cast<std::size_t>(index) >= records_.size()) return kInvalidIndex;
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
    const int open = outstanding();
    checkouts_.clear();
    checkins_ = -open;
    refused_ = 0;
    ui_updates_.clear();
    keyframe_queries_.clear();
}

std::vector<abi::ParamDef*> ParamStore::pointers() {
    std::vector<abi::ParamDef*> list;
    for (auto& record : records_) list.push_back(&record);
    return list;
}

void ParamStore::set_record(std::size_t index, const abi::ParamDef& def) {
    std::lock_guard lock(mutex_);
    records_.at(index) = def;
}

void ParamStore::set_at_time(std::int32_t index, std::int32_t time, const abi::ParamDef& def) {
    std::lock_guard lock(mutex_);
    at_time_[{index, time}] = def;
}

void ParamStore::set_keyframes(std::int32_t index, std::vector<Key> keys) {
    std::lock_guard lock(mutex_);
    sort_by_time(keys);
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
        if (keys.empty() || (record.change_flags & kValueChanged) == 0) continue;
        record.change_flags &= ~kValueChanged;
        const double value = record.u.float_slider.value;
        const auto same = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.seconds == seconds; });
        if (same != keys.end()) {
            same->value = value;
        } else {
            keys.insert(std::upper_bound(keys.begin(), keys.end(), seconds,
                                         [](double t, const Key& k) { return t < k.seconds; }),
                        Key{seconds, value});
        }
    }
}

}  // namespace testhost
