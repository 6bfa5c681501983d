#include "fxhostkit/pf/parameters.hpp"

#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/suites.hpp"
#include "vbase/log.hpp"

#include <cstring>

namespace fxhostkit::pf {

namespace {

constexpr const char* kTarget = "fxhostkit::pf::parameters";

std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

std::uint32_t murmur3_x86_32(const std::uint8_t* data, std::size_t length) {
    constexpr std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    std::uint32_t h = 0;
    const std::size_t blocks = length / 4;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint32_t k = std::uint32_t{data[4 * i]} | std::uint32_t{data[4 * i + 1]} << 8 |
                          std::uint32_t{data[4 * i + 2]} << 16 | std::uint32_t{data[4 * i + 3]} << 24;
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64;
    }
    const std::uint8_t* tail = data + 4 * blocks;
    std::uint32_t k = 0;
    switch (length & 3) {
        case 3: k ^= std::uint32_t{tail[2]} << 16; [[fallthrough]];
        case 2: k ^= std::uint32_t{tail[1]} << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = rotl(k, 15);
            k *= c2;
            h ^= k;
    }
    h ^= static_cast<std::uint32_t>(length);
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

struct KindRow {
    ParamKind kind;
    std::string_view name;
    std::int32_t raw;
};

constexpr KindRow kKinds[] = {
    {ParamKind::Angle, "Angle", 3},     {ParamKind::Arbitrary, "Arbitrary", 11},
    {ParamKind::Button, "Button", 15},  {ParamKind::CheckBox, "CheckBox", 4},
    {ParamKind::Color, "Color", 5},     {ParamKind::FloatSlider, "FloatSlider", 10},
    {ParamKind::Path, "Path", 12},      {ParamKind::Point, "Point", 6},
    {ParamKind::Point3D, "Point3D", 18}, {ParamKind::Popup, "Popup", 7},
    {ParamKind::Slider, "Slider", 1},   {ParamKind::Layer, "Layer", 0},
    {ParamKind::Null, "Null", 9},
};

const KindRow& row_of(ParamKind kind) {
    for (const auto& row : kKinds)
        if (row.kind == kind) return row;
    vbase::fail("Unknown parameter kind");
}

}  // namespace

ParamType param_type_from_raw(std::int32_t raw) {
    VCHECK(raw >= -1 && raw <= 18, "Unknown enum value ParamType: {}", raw);
    return static_cast<ParamType>(raw);
}

std::string_view param_kind_name(ParamKind kind) { return row_of(kind).name; }
std::int32_t raw_type_of(ParamKind kind) { return row_of(kind).raw; }

std::int32_t param_id_hash(std::string_view name) {
    std::vector<std::uint8_t> bytes(name.begin(), name.end());
    bytes.push_back(0xFF);
    return static_cast<std::int32_t>(murmur3_x86_32(bytes.data(), bytes.size()));
}

ParamDef::ParamDef() : own_(std::make_unique<abi::ParamDef>()), record_(own_.get()) {
    std::memset(own_.get(), 0, sizeof(abi::ParamDef));
}

ParamDef::ParamDef(abi::ParamDef* record, std::int32_t index, const abi::InData* in_data)
    : record_(record), index_(index), in_data_(in_data) {}

ParamDef::ParamDef(ParamDef&& other) noexcept
    : own_(std::move(other.own_)),
      record_(other.record_),
      index_(other.index_),
      in_data_(other.in_data_),
      checked_out_(other.checked_out_),
      own_text_(std::move(other.own_text_)) {
    other.record_ = nullptr;
    other.checked_out_ = false;
}

ParamDef::~ParamDef() {
    if (!checked_out_ || record_ == nullptr) return;
    const auto checkin = in_data_->inter.checkin_param;
    const std::int32_t result = checkin != nullptr ? checkin(in_data_->effect_ref, record_) : -1;
    // A destructor cannot end the call; the failed check-in is reported instead.
    if (result != 0) VLOG_ERROR(kTarget, "Parameter check-in failed: {}", result);
}

void ParamDef::set_name(std::string_view name) {
    VCHECK(name.find('\0') == std::string_view::npos, "Parameter name contains NUL: {:?}", std::string(name));
    VCHECK(name.size() < sizeof record_->name, "Parameter name too long: {:?}", std::string(name));
    std::memset(record_->name, 0, sizeof record_->name);
    std::memcpy(record_->name, name.data(), name.size());
}

void ParamDef::set_kind(ParamKind kind) {
    std::memset(&record_->u, 0, sizeof record_->u);
    record_->param_type = raw_type_of(kind);
    own_text_.reset();
}

void ParamDef::set_value_string(std::string_view text) {
    VCHECK(text.find('\0') == std::string_view::npos, "Parameter text contains NUL: {:?}", std::string(text));
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    switch (record_->param_type) {
        case 4: record_->u.checkbox.text = copy.get(); break;
        case 7: record_->u.popup.names = copy.get(); break;
        case 15: record_->u.button.text = copy.get(); break;
        default: vbase::fail(fmt::format("Parameter type {} has no text", record_->param_type));
    }
    own_text_ = std::move(copy);
}

Result<Param> ParamDef::as_param() {
    const auto type = param_type_from_raw(record_->param_type);
    for (const auto& row : kKinds)
        if (row.raw == static_cast<std::int32_t>(type)) return Param{row.kind, &record_->u};
    VLOG_ERROR(kTarget, "Invalid parameter type: {}", record_->param_type);
    return vbase::err(Error::InvalidParms);
}

ParamDef ParamDef::own_copy() const {
    ParamDef copy;
    *copy.own_ = *record_;
    copy.index_ = index_;
    copy.in_data_ = in_data_;
    if (own_text_) copy.set_value_string(own_text_.get());
    return copy;
}

Parameters::Parameters(const abi::InData* in_data)
    : in_data_(in_data), own_map_(std::make_unique<ParamMap>()), map_(own_map_.get()), building_(own_map_.get()) {}

Parameters::Parameters(const abi::InData* in_data, const ParamMap* map, abi::ParamDef** params, std::size_t count)
    : in_data_(in_data), map_(map) {
    if (map_ == nullptr) {
        own_map_ = std::make_unique<ParamMap>();
        map_ = own_map_.get();
    }
    if (params != nullptr) list_.assign(params, params + count);
}

Result<void> Parameters::add(ParamDef& def, ParamKey key) {
    VCHECK(building_ != nullptr, "Parameters::add outside the set-up of the parameters");
    auto& record = def.record();
    const std::int32_t id = param_id_hash(key.name);
    record.id = id;
    if (record.param_type == raw_type_of(ParamKind::Arbitrary))
        record.u.arbitrary.id = static_cast<std::int16_t>(static_cast<std::uint32_t>(id) & 0xFFFF);
    const auto add_param = in_data_->inter.add_param;
    if (add_param == nullptr) return vbase::err(Error::InvalidCallback);
    VTRY_VOID(check(add_param(in_data_->effect_ref, -1, &record)));
    (*building_)[key.key] = ParamIndexEntry{next_index_, record.param_type};
    ++next_index_;
    return {};
}

Result<ParamDef> Parameters::get(std::uint8_t key) {
    if (list_.empty()) return checkout(key);
    const auto it = map_->find(key);
    if (it == map_->end() || it->second.index >= list_.size() || list_[it->second.index] == nullptr)
        return vbase::err(Error::InvalidIndex);
    return ParamDef(list_[it->second.index], static_cast<std::int32_t>(it->second.index), in_data_);
}

Result<ParamDef> Parameters::checkout(std::uint8_t key, std::optional<std::int32_t> time,
                                      std::optional<std::int32_t> time_step, std::optional<std::uint32_t> time_scale) {
    const auto it = map_->find(key);
    if (it == map_->end()) return vbase::err(Error::InvalidIndex);
    const auto index = static_cast<std::int32_t>(it->second.index);
    const auto checkout_param = in_data_->inter.checkout_param;
    if (checkout_param == nullptr) return vbase::err(Error::InvalidCallback);

    ParamDef def;
    auto& record = def.record();
    record.param_type = -1;
    VTRY_VOID(check(checkout_param(in_data_->effect_ref, index, time.value_or(in_data_->current_time),
                                   time_step.value_or(in_data_->time_step), time_scale.value_or(in_data_->time_scale),
                                   &record)));
    if (record.param_type == -1) return vbase::err(Error::InvalidIndex);
    def.index_ = index;
    def.in_data_ = in_data_;
    def.checked_out_ = true;
    if (index >= 1) record.param_type = it->second.raw_type;
    if (record.param_type == 8 || record.param_type == 16 || record.param_type == 17)
        return vbase::err(Error::InvalidParms);  // checked in again as `def` ends
    return def;
}

Result<abi::ParamValue*> Parameters::typed(ParamDef& def, ParamKind expected, std::string_view expected_name) {
    VTRY(const auto param, def.as_param());
    if (param.kind != expected) {
        VLOG_ERROR(kTarget, "Invalid param type! Requested \"{}\", but the param is {}", expected_name,
                   param_kind_name(param.kind));
        return vbase::err(Error::InvalidParms);
    }
    return param.value;
}

Result<abi::PopupDef*> Parameters::popup(ParamDef& def) {
    VTRY(auto* value, typed(def, ParamKind::Popup, "popup"));
    return &value->popup;
}

Result<abi::CheckBoxDef*> Parameters::checkbox(ParamDef& def) {
    VTRY(auto* value, typed(def, ParamKind::CheckBox, "checkbox"));
    return &value->checkbox;
}

Result<abi::FloatSliderDef*> Parameters::float_slider(ParamDef& def) {
    VTRY(auto* value, typed(def, ParamKind::FloatSlider, "float_slider"));
    return &value->float_slider;
}

Result<abi::ArbitraryDef*> Parameters::arbitrary(ParamDef& def) {
    VTRY(auto* value, typed(def, ParamKind::Arbitrary, "arbitrary"));
    return &value->arbitrary;
}

Result<abi::ButtonDef*> Parameters::button(ParamDef& def) {
    VTRY(auto* value, typed(def, ParamKind::Button, "button"));
    return &value->button;
}

Result<void> Parameters::update_param_ui(const ParamDef& def) {
    if (!def.index() || def.in_data() == nullptr) return vbase::err(Error::InvalidIndex);
    VTRY(const auto suite, acquire_suite(suites::kParamUtils));
    namespace pu = abi::param_utils_suite;
    return call_suite<pu::UpdateParamUi>(suite, pu::kUpdateParamUi, def.in_data()->effect_ref, *def.index(),
                                         &def.record());
}

Result<std::int32_t> Parameters::keyframe_count(const ParamDef& def) {
    if (!def.index() || def.in_data() == nullptr) return vbase::err(Error::InvalidIndex);
    VTRY(const auto suite, acquire_suite(suites::kParamUtils));
    namespace pu = abi::param_utils_suite;
    std::int32_t count = 0;
    VTRY_VOID(call_suite<pu::KeyframeCount>(suite, pu::kKeyframeCount, def.in_data()->effect_ref, *def.index(), &count));
    return count;
}

}  // namespace fxhostkit::pf
