// Profiles derived from a profile: resolved interpolations, copies for the compatible
// recording modes, and the other frame orientation.
#include "vantorix_core/lens_profile/lens_profile.hpp"

#include "vantorix_core/lens_profile_database.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace vantorix_core::lens_profile {

namespace {

using Json = vbase::Json;

// Digital-lens widening of a 4:3 (Superview) or 8:7 (Hyperview) calibration to the lens's
// output width, and the ratios by which a compatible setting's width is corrected back.
constexpr std::uint64_t kSuperviewAspect = 133;  // w / h × 100, truncated
constexpr double kSuperviewWidening = 1.3333333333333;
constexpr std::uint64_t kHyperviewAspect = 114;
// Widening 8:7 gives 16:9: 8/7 × 14/9 = 16/9, the same shape that 4:3 reaches with 4/3.
constexpr double kHyperviewWidening = 1.55555555555;
constexpr double kSuperviewSettingRatio = 1.33333333333;
constexpr double kHyperviewSettingRatio = 1.55555555555;
// Below this difference of the horizontal and vertical ratios the camera matrix scales too.
constexpr double kUniformScaleTolerance = 0.001;

constexpr const char* kLogTarget = "vantorix_core::lens_profile";

// The share of a source's derived profiles (see DerivedProfileBudget).
constexpr std::size_t kDerivedBytesPerByte = 64;
constexpr std::size_t kMinDerivedBytes = std::size_t{1} << 20;
// The two bounds meet the per-byte share at different sizes: a 10 KiB source would get 640 KiB and
// is raised to 1 MiB, a 100 KiB one gets 6.25 MiB, and from 1 MiB of source on the share stays at
// 64 MiB.
constexpr std::size_t kMaxDerivedBytes = std::size_t{64} << 20;

// Gives null both for a missing member and for a value that is not an object, so lookups can be
// chained without type checks. A member that holds JSON null still gives a non-null pointer. The
// pointer refers into `object` and must not be used after that object is changed.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const Json* value) {
    // Integers pass as well and are converted; booleans and numeric strings do not count as
    // numbers.
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// A number written without sign, fraction or exponent. Values built in code may hold a
// non-negative integer as a signed one.
std::optional<std::uint64_t> whole_number(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Unsigned values have returned by now, so this accepts a signed value such as 1080 set from
    // an int, while -1 and the floating-point 1080.0 fall through to nullopt.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return std::nullopt;
}

const std::string* text(const Json* value) {
    if (value == nullptr || !value->is_string()) return nullptr;
    return &value->get_ref<const std::string&>();
}

// The memory a JSON value holds, roughly: its nodes, texts and member names.
std::size_t footprint(const Json& value) {
    std::size_t bytes = 0;
    // An explicit stack replaces recursion, so deeply nested JSON cannot exhaust the call stack.
    // The pointers stay valid because nothing modifies the value during the walk.
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json& v = *pending.back();
        pending.pop_back();
        bytes += sizeof(Json);
        if (v.is_string()) {
            bytes += sizeof(std::string) + v.get_ref<const std::string&>().size();
        } else if (v.is_binary()) {
            bytes += sizeof(Json::binary_t) + v.get_binary().size();
        } else if (v.is_object()) {
            bytes += sizeof(Json::object_t);
            for (auto it = v.begin(); it != v.end(); ++it) {
                bytes += sizeof(std::string) + it.key().size();
                pending.push_back(&it.value());
            }
        } else if (v.is_array()) {
            bytes += sizeof(Json::array_t);
            for (const Json& element : v) pending.push_back(&element);
        }
    }
    return bytes;
}

std::size_t footprint(const std::optional<Json>& value) { return value ? footprint(*value) : 0; }
std::size_t footprint(const std::string& text) { return text.size(); }
std::size_t footprint(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

// Adds what the profile owns outside its own object to sizeof(LensProfile). The result is an
// estimate for DerivedProfileBudget, not an exact allocation size, and is never zero. A new field
// that can grow with its input has to be added here, or copies of it go uncharged.
std::size_t footprint(const LensProfile& p) {
    std::size_t bytes = sizeof(LensProfile);
    for (const std::string* text : {&p.name, &p.note, &p.calibrated_by, &p.camera_brand, &p.camera_model,
                                    &p.lens_model, &p.camera_setting, &p.identifier, &p.calibrator_version, &p.date,
                                    &p.path_to_file}) {
        bytes += footprint(*text);
    }
    for (const auto* text : {&p.distortion_model, &p.digital_lens, &p.checksum}) bytes += footprint(*text);
    bytes += p.fisheye_params.camera_matrix.size() * sizeof(std::array<double, 3>);
    bytes += p.fisheye_params.distortion_coeffs.size() * sizeof(double);
    if (p.digital_lens_params) bytes += p.digital_lens_params->size() * sizeof(double);
    for (const Json& setting : p.compatible_settings) bytes += footprint(setting);
    bytes += footprint(p.sync_settings) + footprint(p.interpolations);
    // Resolved profiles are counted recursively. The four pointers stand roughly for the map node
    // around each one.
    for (const auto& [key, derived] : p.parsed_interpolations) bytes += 4 * sizeof(void*) + footprint(derived);
    return bytes;
}

namespace {

// Rounded, taken as unsigned, made even.
std::uint64_t even_size(double value) { return vbase::to_u64(vbase::round_half_away(value)) & ~std::uint64_t{1}; }

// Lays the numbers of `rows` over the matrix; rows and columns the matrix lacks are skipped.
void overlay_matrix(std::vector<std::array<double, 3>>& matrix, const Json& rows) {
    if (!rows.is_array()) return;
    // Both bounds matter: the JSON may have more or fewer rows than the matrix, and the matrix is
    // never resized. With rows [[1000, null, 960]], m[0][0] and m[0][2] change while m[0][1] and
    // the other rows keep their values.
    for (std::size_t i = 0; i < rows.size() && i < matrix.size(); ++i) {
        const Json& row = rows[i];
        if (!row.is_array()) continue;
        for (std::size_t j = 0; j < row.size() && j < 3; ++j) {
            if (row[j].is_number()) matrix[i][j] = row[j].get<double>();
        }
    }
}

// Lays the numbers of `values` over the list; indices past its end are skipped.
void overlay_list(std::vector<double>& list, const Json& values) {
    if (!values.is_array()) return;
    for (std::size_t i = 0; i < values.size() && i < list.size(); ++i) {
        if (values[i].is_number()) list[i] = values[i].get<double>();
    }
}

// An interpolation key: a decimal number and nothing else. Infinite and NaN keys are
// refused, as no lens position has such a value.
std::optional<double> parse_position(const std::string& key) {
    double value = 0.0;
    const auto result = std::from_chars(key.data(), key.data() + key.size(), value);
    // from_chars stops at the first character it cannot use, so "4.5mm" parses as 4.5 and is
    // refused because the end was not reached. It also accepts "inf" and "nan", hence the separate
    // finite check.
    if (result.ec != std::errc{} || result.ptr != key.data() + key.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Removes `name` by moving the last member into its place.
void swap_remove(Json& object, const std::string& name) {
    // The members are a sequence of pairs in insertion order. Container::operator[] is named
    // explicitly to index by position, since the object's own operator[] looks up by key.
    auto& members = object.get_ref<Json::object_t&>();
    std::size_t index = 0;
    while (index < members.size() && members.Container::operator[](index).first != name) ++index;
    if (index == members.size()) return;
    const std::size_t last = members.size() - 1;
    // The object is rebuilt rather than edited in place, with values moved and names copied.
    // Removing b from {a, b, c, d} gives {a, d, c}; when the member is already last, the loop just
    // stops before it.
    Json rebuilt = Json::object();
    auto& out = rebuilt.get_ref<Json::object_t&>();
    for (std::size_t i = 0; i < last; ++i) {
        auto& from = members.Container::operator[](i == index ? last : i);
        out.Container::emplace_back(from.first, std::move(from.second));
    }
    object = std::move(rebuilt);
}

// Turns the profile by exchanging everything stored per axis: sizes, stretches, focal lengths and
// centre point. Applying it twice restores the profile.
void swap_orientation_in_place(LensProfile& p) {
    std::swap(p.calib_dimension.w, p.calib_dimension.h);
    std::swap(p.orig_dimension.w, p.orig_dimension.h);
    if (p.output_dimension) std::swap(p.output_dimension->w, p.output_dimension->h);
    std::swap(p.input_horizontal_stretch, p.input_vertical_stretch);
    auto& m = p.fisheye_params.camera_matrix;
    // Entries [0][0] and [1][1] are the focal lengths, [0][2] and [1][2] the principal point. A
    // matrix without exactly three rows is left as it is.
    if (m.size() == 3) {
        std::swap(m[0][0], m[1][1]);
        std::swap(m[0][2], m[1][2]);
    }
    for (Json& setting : p.compatible_settings) {
        // Both values must be whole numbers before the swap; operator[] would otherwise insert a
        // null member into a setting that lacks one of them.
        if (whole_number(member(setting, "width")) && whole_number(member(setting, "height"))) {
            std::swap(setting["width"], setting["height"]);
        }
    }
    // Resolved interpolations are full profiles with sizes and matrices of their own, so they are
    // turned too. The raw `interpolations` JSON is not touched.
    for (auto& [key, interpolated] : p.parsed_interpolations) swap_orientation_in_place(interpolated);
}

}  // namespace

DerivedProfileBudget::DerivedProfileBudget(const LensProfile& source, DerivedProfileBudget* pool) : pool_(pool) {
    const std::size_t bytes = footprint(source);
    // Comparing before multiplying keeps bytes * kDerivedBytesPerByte from overflowing for a huge
    // source.
    left_ = bytes >= kMaxDerivedBytes / kDerivedBytesPerByte ? kMaxDerivedBytes
                                                             : std::max(kMinDerivedBytes, bytes * kDerivedBytesPerByte);
}

// Charges the copy to this budget and to the pool, or to neither. The check goes through left(),
// the smaller of the two, so neither subtraction can wrap below zero. Call it before making the
// copy.
bool DerivedProfileBudget::take(std::size_t bytes) {
    if (bytes > left()) return false;
    left_ -= bytes;
    if (pool_) pool_->left_ -= bytes;
    return true;
}

std::size_t DerivedProfileBudget::left() const { return pool_ ? std::min(left_, pool_->left_) : left_; }

// Tells the caller whether to log the skip itself. With a pool the skip is counted there and the
// caller stays silent, so many profiles sharing one pool do not each write a warning.
bool DerivedProfileBudget::report_skip() {
    if (!pool_) return true;
    ++pool_->skips_;
    return false;
}

// Fills parsed_interpolations with one complete profile per usable member of `interpolations`,
// keyed by position in millionths. Each starts as a copy of this profile or of a database profile
// the member names, then takes the member's overrides. A digital lens is applied to the
// calibration width first, so copies of this profile carry the widened size.
void LensProfile::resolve_interpolations(const LensProfileDatabase& database, DerivedProfileBudget* budget) {
    if (!parsed_interpolations.empty()) return;

    if (digital_lens) {
        const DistortionModel::Id lens = DistortionModel::from_name(*digital_lens);
        std::optional<std::uint64_t> aspect;
        double widening = 1.0;
        if (lens == DistortionModel::GoProSuperview || lens == DistortionModel::GoPro6Superview) {
            aspect = kSuperviewAspect;
            widening = kSuperviewWidening;
            lens_model = "Superview";
        } else if (lens == DistortionModel::GoProHyperview) {
            aspect = kHyperviewAspect;
            widening = kHyperviewWidening;
            lens_model = "Hyperview";
        }
        // Once widened, the aspect no longer matches, so a repeat changes nothing.
        if (aspect && vbase::to_u64(static_cast<double>(calib_dimension.w) / static_cast<double>(calib_dimension.h) *
                                    100.0) == *aspect) {
            // For a 4000x3000 Superview calibration the aspect is 133, so the width becomes 5333.
            // The aspect is then 177 and a second call leaves it alone.
            calib_dimension.w = vbase::to_u64(vbase::round_half_away(static_cast<double>(calib_dimension.w) * widening));
        }
    }

    if (!interpolations || !interpolations->is_object()) return;
    std::optional<DerivedProfileBudget> own_budget;
    // Without a budget from the caller, the profile gets one sized from itself, measured while its
    // interpolations are still in place. The optional lives until the method returns, so the
    // pointer stays valid.
    if (!budget) budget = &own_budget.emplace(*this);
    // The copies of this profile start from one without its interpolations: copying them
    // into every copy, only to drop them, would take time quadratic in their number.
    std::optional<Json> held = std::exchange(interpolations, std::nullopt);
    LensProfile own;
    try {
        // The copy can throw when memory runs out; the handler puts the interpolations back so the
        // profile does not lose them.
        own = *this;
    } catch (...) {
        interpolations = std::move(held);
        throw;
    }
    interpolations = std::move(held);
    const std::size_t own_copy = footprint(own);
    // Measured once per profile of the database that members name.
    std::map<const LensProfile*, std::size_t> stored_sizes;
    // Results are gathered in a local map and moved into the profile at the end, so an exception
    // on the way leaves parsed_interpolations empty and the call can be repeated.
    std::map<std::int64_t, LensProfile> resolved;
    std::size_t member_index = 0;
    for (auto it = interpolations->begin(); it != interpolations->end(); ++it, ++member_index) {
        const Json& overrides = it.value();
        if (!overrides.is_object()) continue;
        const auto position = parse_position(it.key());
        if (!position) continue;
        // Integer keys avoid comparing floating-point positions: "4.5" becomes 4500000, and so
        // does "4.50".
        const std::int64_t key = vbase::to_i64(vbase::round_half_away(*position * 1'000'000.0));

        const LensProfile* source = &own;
        if (const std::string* identifier = text(member(overrides, "identifier"))) {
            // An identifier the database does not know is no error; the member then builds on this
            // profile.
            if (const LensProfile* stored = database.get(*identifier)) source = stored;
        }
        std::size_t copy_bytes = own_copy;
        if (source != &own) {
            // try_emplace reports whether the source is new, so a stored profile named by many
            // members is walked once and its size reused.
            auto [size, added] = stored_sizes.try_emplace(source, 0);
            if (added) size->second = footprint(*source);
            copy_bytes = size->second;
        }
        if (!budget->take(copy_bytes)) {
            if (budget->report_skip()) {
                VLOG_WARN(kLogTarget, "Lens profile interpolations skipped from member {} of {}: too large to copy",
                          member_index + 1, interpolations->size());
            }
            // Stops at the first copy that does not fit, even if a later one would. Positions
            // resolved so far are kept.
            break;
        }
        LensProfile base = *source;
        // A stored profile may bring its own raw interpolations; a resolved position must not
        // carry them.
        base.interpolations.reset();
        if (const Json* rows = member(overrides, "camera_matrix")) overlay_matrix(base.fisheye_params.camera_matrix, *rows);
        if (const Json* values = member(overrides, "distortion_coeffs")) {
            overlay_list(base.fisheye_params.distortion_coeffs, *values);
        }
        if (const auto focal = number(member(overrides, "focal_length"))) base.focal_length = *focal;
        // When two members round to the same key, the later one in the object replaces the
        // earlier.
        resolved.insert_or_assign(key, std::move(base));
    }
    parsed_interpolations = std::move(resolved);
}

// Returns this profile unchanged as the first element, followed by one copy per setting that is an
// object and fits the budget. Copies have an empty settings list, so expanding one again yields
// just itself.
std::vector<LensProfile> LensProfile::expand_compatible_settings(DerivedProfileBudget* budget) const {
    // Every copy starts from the profile given, without its settings list; copying the
    // list once per setting would make the expansion quadratic in its length.
    LensProfile start = *this;
    start.compatible_settings.clear();
    const std::size_t copy_bytes = footprint(start);
    std::optional<DerivedProfileBudget> own_budget;
    if (!budget) budget = &own_budget.emplace(*this);
    std::vector<LensProfile> out;
    // The list length comes from the input, so the reservation is capped by what the budget can
    // pay for. copy_bytes includes sizeof(LensProfile) and cannot be zero.
    out.reserve(std::min(compatible_settings.size(), budget->left() / copy_bytes) + 1);
    out.push_back(*this);
    for (std::size_t index = 0; index < compatible_settings.size(); ++index) {
        const Json& setting = compatible_settings[index];
        if (!setting.is_object()) continue;
        // The setting's own values may be copied into the profile too.
        if (!budget->take(copy_bytes + footprint(setting))) {
            if (budget->report_skip()) {
                VLOG_WARN(kLogTarget,
                          "Lens profile compatible settings skipped from setting {} of {}: too large to copy", index + 1,
                          compatible_settings.size());
            }
            // Later settings are dropped as well, even smaller ones, which matches the "from
            // setting" wording of the warning.
            break;
        }
        LensProfile copy = start;

        const auto width = whole_number(member(setting, "width"));
        const auto height = whole_number(member(setting, "height"));
        if (width && height && *width != 0 && *height != 0) {
            double j = static_cast<double>(*width) / static_cast<double>(calib_dimension.w);
            const double k = static_cast<double>(*height) / static_cast<double>(calib_dimension.h);
            // The setting's own digital lens decides, not the profile's.
            if (const std::string* lens = text(member(setting, "digital_lens"))) {
                if (*lens == "gopro_superview" || *lens == "gopro6_superview") {
                    // Takes the lens's widening back out, because resolve_interpolations applies
                    // it later. For a 2880x2160 calibration and a 3840x2160 Superview setting, j
                    // drops from 1.333 to 1, the copy stays 2880x2160, and resolving widens it to
                    // 3840.
                    j /= kSuperviewSettingRatio;
                } else if (*lens == "gopro_hyperview") {
                    j /= kHyperviewSettingRatio;
                }
            }
            copy.calib_dimension = {even_size(static_cast<double>(calib_dimension.w) * j),
                                    even_size(static_cast<double>(calib_dimension.h) * k)};
            copy.orig_dimension = {even_size(static_cast<double>(orig_dimension.w) * j),
                                   even_size(static_cast<double>(orig_dimension.h) * k)};
            auto& m = copy.fisheye_params.camera_matrix;
            // The matrix follows the size when both axes scale alike: 4000x3000 to 2000x1500 gives
            // j = k = 0.5 and halves the focal lengths and centre. From 4000x3000 to 4000x2250, j
            // is 1 and k is 0.75, so the matrix stays as calibrated.
            if (m.size() >= 2 && std::abs(j - k) < kUniformScaleTolerance) {
                m[0][0] *= j;
                m[0][2] *= j;
                m[1][1] *= k;
                m[1][2] *= k;
            }
            // This scaled size is a default; an output_dimension in the setting itself replaces it
            // further down, so the order matters.
            if (copy.output_dimension) {
                copy.output_dimension = Dimensions{even_size(j * static_cast<double>(copy.output_dimension->w)),
                                                   even_size(k * static_cast<double>(copy.output_dimension->h))};
            }
        }

        // An override that is present but of the wrong type clears an optional field and
        // leaves a plain one.
        const auto optional_number = [&](const char* name, std::optional<double>& field) {
            if (const Json* value = member(setting, name)) field = number(value);
        };
        const auto plain_number = [&](const char* name, double& field) {
            if (const auto value = number(member(setting, name))) field = *value;
        };
        optional_number("frame_readout_time", copy.frame_readout_time);
        plain_number("fps", copy.fps);
        optional_number("crop", copy.crop);
        // Replaces the raw JSON alone. Already resolved positions are copied along with the
        // profile, and resolve_interpolations returns at once when there are some, so expansion
        // has to run before resolving for this override to take effect.
        if (const Json* value = member(setting, "interpolations")) copy.interpolations = *value;
        if (const Json* value = member(setting, "digital_lens")) {
            const std::string* lens = text(value);
            copy.digital_lens = lens ? std::optional<std::string>(*lens) : std::nullopt;
        }
        optional_number("focal_length", copy.focal_length);
        optional_number("crop_factor", copy.crop_factor);
        plain_number("input_horizontal_stretch", copy.input_horizontal_stretch);
        plain_number("input_vertical_stretch", copy.input_vertical_stretch);
        if (const std::string* lens = text(member(setting, "lens_model"))) copy.lens_model = *lens;
        if (const Json* values = member(setting, "distortion_coeffs")) {
            overlay_list(copy.fisheye_params.distortion_coeffs, *values);
        }
        if (const Json* size = member(setting, "output_dimension")) {
            const auto w = whole_number(member(*size, "w"));
            const auto h = whole_number(member(*size, "h"));
            // Both sides must be whole numbers; with one missing, the scaled or inherited size
            // stays.
            if (w && h) copy.output_dimension = Dimensions{*w, *h};
        }
        if (const Json* sync = member(setting, "sync_settings")) {
            if (!copy.sync_settings) {
                copy.sync_settings = *sync;
            } else {
                Json& target = *copy.sync_settings;
                // A custom pattern given on both sides is replaced whole and ends up last.
                if (member(*sync, "custom_sync_pattern") && member(target, "custom_sync_pattern")) {
                    // merge_json would append one pattern array to the other, or mix two pattern
                    // objects. With the old member gone, the setting's pattern is added as a new
                    // one.
                    swap_remove(target, "custom_sync_pattern");
                }
                merge_json(target, *sync);
            }
        }
        if (const Json* value = member(setting, "identifier")) {
            const std::string* identifier_text = text(value);
            // An identifier of the wrong type empties the field, while a setting without one
            // leaves the copy with the identifier of its source.
            copy.identifier = identifier_text ? *identifier_text : std::string();
        }
        copy.is_copy = true;
        out.push_back(std::move(copy));
    }
    return out;
}

// Works on a copy, so this profile keeps its orientation.
LensProfile LensProfile::swapped_orientation() const {
    LensProfile out = *this;
    swap_orientation_in_place(out);
    return out;
}

// Lays `source` over `target`: objects merge member by member, arrays grow, and other combinations
// replace the target. A null in the source is stored as null and does not delete the member.
void merge_json(Json& target, const Json& source) {
    // Merging a value into itself would append to an array while iterating over it, which
    // invalidates the iterators, so it goes through a copy.
    if (&target == &source) {
        const Json copy = source;
        merge_json(target, copy);
        return;
    }
    // [1, 2] merged with [3] gives [1, 2, 3], without removing duplicates. An object is appended
    // as one element; a plain value replaces the whole array.
    if (target.is_array()) {
        if (source.is_array()) {
            for (const Json& element : source) target.push_back(element);
        } else if (source.is_object()) {
            target.push_back(source);
        } else {
            target = source;
        }
        return;
    }
    if (target.is_object() && source.is_object()) {
        for (auto it = source.begin(); it != source.end(); ++it) {
            const auto found = target.find(it.key());
            if (found != target.end()) {
                merge_json(*found, it.value());
            } else {
                // A new member starts as null, which the merge turns into a copy.
                target[it.key()] = it.value();
            }
        }
        return;
    }
    target = source;
}

}  // namespace vantorix_core::lens_profile
