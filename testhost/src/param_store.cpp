#include "testhost/param_store.hpp"

#include <cstring>
#include <iterator>

namespace testhost {

namespace abi = fxhostkit::abi;

namespace {
constexpr std::int32_t kInvalidIndex = 513;
constexpr std::int32_t kBadCallbackParameter = 516;
constexpr std::int32_t kFloatSlider = 10;

double value_on(const std::map<double, double>& keys, double seconds) {
    const auto after = keys.lower_bound(seconds);
    if (after == keys.end()) return std::prev(after)->second;
    if (after == keys.begin() || after->first == seconds) return after->second;
    const auto before = std::prev(after);
    const double share = (seconds - before->first) / (after->first - before->first);
    return before->second + share * (after->second - before->second);
}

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
    const auto curve = curves_.find(index);
    if (at == at_time_.end() && curve != curves_.end() && out->param_type == kFloatSlider && time_scale != 0)
        out->u.float_slider.value = value_on(curve->second, static_cast<double>(time) / static_cast<double>(time_scale));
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
    *out = it == keyframes_.end() ? 0 : it->second;
    return 0;
}

std::int32_t ParamStore::register_ui(const abi::CustomUiInfo* info) {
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

void ParamStore::set_keyframe_count(std::int32_t index, std::int32_t count) {
    std::lock_guard lock(mutex_);
    keyframes_[index] = count;
}

void ParamStore::set_keyframes(std::int32_t index, std::map<double, double> keys) {
    std::lock_guard lock(mutex_);
    keyframes_[index] = static_cast<std::int32_t>(keys.size());
    if (keys.empty()) {
        curves_.erase(index);
    } else {
        curves_[index] = std::move(keys);
    }
}

}  // namespace testhost
