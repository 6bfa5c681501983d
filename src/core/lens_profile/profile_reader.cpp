// The reading rules of a lens profile, written once against a source that pulls JSON
// either from text or from a parsed value.
#include "vantorix_core/lens_profile/profile_reader_pvt.hpp"

#include "vantorix_core/lens_profile/json_text_source_pvt.hpp"
#include "vantorix_core/lens_profile/json_value_source_pvt.hpp"

#include <array>
#include <bitset>
#include <unordered_map>

namespace vantorix_core::lens_profile::detail {

namespace {

template <typename T>
using Result = vbase::Result<T, JsonError>;

// Field names in declaration order, which is also the order of the array form.
constexpr std::array<std::string_view, 39> kFieldNames = {
    "name",
    "note",
    "calibrated_by",
    "camera_brand",
    "camera_model",
    "lens_model",
    "camera_setting",
    "calib_dimension",
    "orig_dimension",
    "output_dimension",
    "frame_readout_time",
    "frame_readout_direction",
    "gyro_lpf",
    "input_horizontal_stretch",
    "input_vertical_stretch",
    "num_images",
    "fps",
    "crop",
    "official",
    "asymmetrical",
    "fisheye_params",
    "identifier",
    "calibrator_version",
    "date",
    "compatible_settings",
    "sync_settings",
    "distortion_model",
    "digital_lens",
    "digital_lens_params",
    "interpolations",
    "focal_length",
    "crop_factor",
    "global_shutter",
    "path_to_file",
    "optimal_fov",
    "is_copy",
    "rating",
    "checksum",
    "parsed_interpolations",
};
// One past the last valid index, 39 here. It has no bit in the set of seen fields, so callers must
// test for it before they index that set.
constexpr std::size_t kNoField = kFieldNames.size();

// Exact, case-sensitive; a name of a length no field has matches nothing.
std::size_t field_index(std::string_view key) {
    // A linear search whose result is the position that read_field switches on: "fps" gives 16.
    // The length test merely spares comparing characters.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (kFieldNames[i].size() == key.size() && kFieldNames[i] == key) return i;
    }
    return kNoField;
}

// The order is shared with the switch in read_camera_params_field and with the array form, so the
// three must change together.
constexpr std::array<std::string_view, 4> kCameraParamsNames = {"RMS_error", "camera_matrix", "distortion_coeffs",
                                                                "radial_distortion_limit"};

// An unknown name gives 4, the size of the table, which the caller treats as a member to skip.
std::size_t camera_params_field(std::string_view key) {
    for (std::size_t i = 0; i < kCameraParamsNames.size(); ++i) {
        if (kCameraParamsNames[i] == key) return i;
    }
    return kCameraParamsNames.size();
}

constexpr std::string_view kDimensionsLength = "struct Dimensions with 2 elements";
constexpr std::string_view kRowLength = "an array of length 3";

// Builds records by pulling tokens from a source that keeps the current place. next() yields the
// head of a value; a container is then opened with enter() and stepped through until array_next()
// or object_next_key() answers false, which also closes its level. A value must be pulled once
// only, because a consuming source moves the text out in next(). VTRY passes the first error up
// and drops the partly built record.
template <typename Source>
class Reader {
public:
    explicit Reader(Source& source) : src_(source) {}

    // Serves the root profile and the interpolated ones alike: both begin with a head token that
    // has not been pulled yet.
    Result<LensProfile> read_profile() {
        VTRY(Token head, src_.next());
        return read_profile(std::move(head));
    }

private:
    Result<LensProfile> read_profile(Token head) {
        LensProfile profile;
        if (head.kind == Kind::Object) {
            VTRY_VOID(src_.enter());
            // Local to this call, so a nested profile tracks its own repeated names without
            // disturbing those of the outer one.
            std::bitset<kFieldNames.size()> seen;
            std::string key;
            for (;;) {
                VTRY(const bool more, src_.object_next_key(key));
                if (!more) break;
                const std::size_t index = field_index(key);
                if (index == kNoField) {
                    // The source stands on the value of the unknown key; skipping it lets the next
                    // request find the following key.
                    VTRY_VOID(src_.skip());
                    continue;
                }
                // Also when the first occurrence held null.
                if (seen[index]) return fail(duplicate_field(key));
                seen[index] = true;
                VTRY_VOID(read_field(index, profile));
            }
            // No member is required: fields that did not occur keep their defaults, so {} is read
            // as a default profile.
            return profile;
        }
        if (head.kind == Kind::Array) {
            VTRY_VOID(src_.enter());
            // The position takes the place of the name: ["A", "B"] sets name to "A" and note to
            // "B". A place cannot be left out by writing null unless its field is optional.
            for (std::size_t index = 0; index < kFieldNames.size(); ++index) {
                VTRY(const bool more, src_.array_next());
                // A short array leaves the later fields at their defaults.
                if (!more) return profile;
                VTRY_VOID(read_field(index, profile));
            }
            VTRY_VOID(expect_array_end());
            return profile;
        }
        return wrong_type(head, "struct LensProfile");
    }

    // The case numbers are positions in kFieldNames. Inserting or moving a name there shifts the
    // later ones, and a mismatch between two fields of the same type would compile and swap their
    // values.
    Result<void> read_field(std::size_t index, LensProfile& p) {
        switch (index) {
            case 0: return assign(p.name, deserialize_text());
            case 1: return assign(p.note, deserialize_text());
            case 2: return assign(p.calibrated_by, deserialize_text());
            case 3: return assign(p.camera_brand, deserialize_text());
            case 4: return assign(p.camera_model, deserialize_text());
            case 5: return assign(p.lens_model, deserialize_text());
            case 6: return assign(p.camera_setting, deserialize_text());
            case 7: return assign(p.calib_dimension, deserialize_dimensions());
            case 8: return assign(p.orig_dimension, deserialize_dimensions());
            case 9: return assign(p.output_dimension, deserialize_optional_dimensions());
            case 10: return assign(p.frame_readout_time, deserialize_optional_number());
            case 11: return assign(p.frame_readout_direction, deserialize_readout_direction());
            case 12: return assign(p.gyro_lpf, deserialize_optional_number());
            case 13: return assign(p.input_horizontal_stretch, deserialize_number());
            case 14: return assign(p.input_vertical_stretch, deserialize_number());
            case 15: return assign(p.num_images, deserialize_unsigned());
            case 16: return assign(p.fps, deserialize_number());
            case 17: return assign(p.crop, deserialize_optional_number());
            case 18: return assign(p.official, deserialize_bool());
            case 19: return assign(p.asymmetrical, deserialize_bool());
            case 20: return assign(p.fisheye_params, deserialize_camera_params());
            case 21: return assign(p.identifier, deserialize_text());
            case 22: return assign(p.calibrator_version, deserialize_text());
            case 23: return assign(p.date, deserialize_text());
            case 24: return assign(p.compatible_settings, deserialize_value_list());
            case 25: return assign(p.sync_settings, deserialize_optional_value());
            case 26: return assign(p.distortion_model, deserialize_optional_text());
            case 27: return assign(p.digital_lens, deserialize_optional_text());
            case 28: return assign(p.digital_lens_params, deserialize_optional_number_list());
            case 29: return assign(p.interpolations, deserialize_optional_value());
            case 30: return assign(p.focal_length, deserialize_optional_number());
            case 31: return assign(p.crop_factor, deserialize_optional_number());
            case 32: return assign(p.global_shutter, deserialize_bool());
            case 33: return assign(p.path_to_file, deserialize_text());
            case 34: return assign(p.optimal_fov, deserialize_optional_number());
            case 35: return assign(p.is_copy, deserialize_bool());
            case 36: return assign(p.rating, deserialize_optional_number());
            case 37: return assign(p.checksum, deserialize_optional_text());
            case 38: return assign(p.parsed_interpolations, deserialize_parsed_interpolations());
            default: return {};
        }
    }

    // The argument has already been read when this runs. The field changes on success alone;
    // otherwise the error is handed on in a result without a value.
    template <typename T, typename U>
    static Result<void> assign(T& field, Result<U>&& read) {
        if (!read) return vbase::err(std::move(read).error());
        field = std::move(read).value();
        return {};
    }

    // The source builds the error because it knows whether there is a position to attach; a parsed
    // value has none.
    vbase::Err<JsonError> fail(std::string message) const { return vbase::err(src_.error(std::move(message))); }
    vbase::Err<JsonError> wrong_type(const Token& found, std::string_view expected) const {
        return fail(invalid_type(describe(found), expected));
    }

    // After the last place of a fixed-size array.
    Result<void> expect_array_end() {
        // This extra request is needed even when the array has the right length: the answer false
        // is what closes the level. Without it the source would still stand inside the finished
        // array.
        VTRY(const bool extra, src_.array_next());
        if (extra) return vbase::err(src_.surplus());
        return {};
    }

    // --- Scalars -------------------------------------------------------------------------

    Result<std::string> deserialize_text() {
        VTRY(Token head, src_.next());
        // Null is refused here, unlike in the optional form. A text field may be missing
        // altogether, but once present it must hold a string.
        if (head.kind != Kind::String) return wrong_type(head, "a string");
        return std::move(head.text);
    }

    Result<std::optional<std::string>> deserialize_optional_text() {
        VTRY(Token head, src_.next());
        // Null gives an empty optional, the same result as a missing member. An empty string stays
        // a present value.
        if (head.kind == Kind::Null) return std::optional<std::string>{};
        if (head.kind != Kind::String) return wrong_type(head, "a string");
        return std::optional<std::string>(std::move(head.text));
    }

    // Takes a token that was already pulled, so the optional reader can look for null first and
    // still share this rule.
    Result<double> number_from(const Token& head) {
        if (!head.is_number()) return wrong_type(head, kExpectF64);
        return head.as_double();
    }

    Result<double> deserialize_number() {
        VTRY(Token head, src_.next());
        return number_from(head);
    }

    Result<std::optional<double>> deserialize_optional_number() {
        VTRY(Token head, src_.next());
        if (head.kind == Kind::Null) return std::optional<double>{};
        VTRY(const double value, number_from(head));
        return std::optional<double>(value);
    }

    Result<std::uint64_t> deserialize_unsigned() {
        VTRY(Token head, src_.next());
        // A float is refused even when it is whole, so 4000.0 is no valid width although 4000 is.
        switch (head.kind) {
            case Kind::Unsigned: return head.unsigned_value;
            case Kind::Signed:
                // Values built in code hold non-negative integers as signed ones too.
                if (head.signed_value < 0) return fail(invalid_value(describe(head), kExpectUsize));
                // The cast cannot change the number, since negative ones have failed by now: a
                // signed 1920 becomes an unsigned 1920, while -1 is reported as an invalid value.
                return static_cast<std::uint64_t>(head.signed_value);
            default: return wrong_type(head, kExpectUsize);
        }
    }

    Result<bool> deserialize_bool() {
        VTRY(Token head, src_.next());
        // There is no conversion from other kinds: 0, 1 and "true" are type errors.
        if (head.kind != Kind::Bool) return wrong_type(head, "a boolean");
        return head.boolean;
    }

    // --- Lists and free values -------------------------------------------------------------

    Result<std::vector<double>> number_list_from(const Token& head) {
        // The head token comes from the caller, which lets the optional list test for null before
        // this check would refuse it.
        if (head.kind != Kind::Array) return wrong_type(head, "a sequence");
        VTRY_VOID(src_.enter());
        std::vector<double> list;
        for (;;) {
            VTRY(const bool more, src_.array_next());
            // The false answer has also closed the level, so the list can be returned at once. An
            // empty array gives an empty list.
            if (!more) return list;
            // Elements follow the rule for plain numbers, so a null inside the list fails the
            // whole read.
            VTRY(const double value, deserialize_number());
            list.push_back(value);
        }
    }

    Result<std::optional<std::vector<double>>> deserialize_optional_number_list() {
        VTRY(Token head, src_.next());
        // Null means no list, whereas [] gives a list that is present and empty; serialize keeps
        // the same distinction.
        if (head.kind == Kind::Null) return std::optional<std::vector<double>>{};
        VTRY(std::vector<double> list, number_list_from(head));
        return std::optional<std::vector<double>>(std::move(list));
    }

    // A free value, whatever its kind, with the number kinds and member order kept.
    Result<vbase::Json> free_value_from(Token head) {
        switch (head.kind) {
            case Kind::Array:
            case Kind::Object:
            case Kind::Other:
                // Decided at compile time, so a source needs to offer just the operations of its
                // own branch. Text has to be built up element by element, while a parsed value
                // already exists as a tree.
                if constexpr (Source::kText) {
                    return parse_free_container(head.kind);
                } else {
                    // Takes the whole subtree without enter(), so no level is opened and none has
                    // to be closed afterwards.
                    return src_.take_free();
                }
            // The token holds the complete scalar. With a consuming source it is also the sole
            // owner of the text, which next() has moved out of the value.
            default: return scalar_to_json(std::move(head));
        }
    }

    // Text only: the nesting is bounded by the budget, so plain recursion is safe here.
    Result<vbase::Json> parse_free_container(Kind kind) {
        // Opens a level before looking inside, and a failure here is what ends the recursion on
        // input that is nested too deeply.
        VTRY_VOID(src_.enter());
        if (kind == Kind::Array) {
            vbase::Json array = vbase::Json::array();
            for (;;) {
                VTRY(const bool more, src_.array_next());
                if (!more) return array;
                VTRY(Token head, src_.next());
                // Calls back into this function when the element is itself a container. The inner
                // call reads up to its own end and closes its level, so the source is back in this
                // array for the next turn: [[1], 2] reads [1] whole before 2.
                VTRY(vbase::Json element, free_value_from(std::move(head)));
                array.push_back(std::move(element));
            }
        }
        vbase::Json object = vbase::Json::object();
        // Direct access to the member list allows appending without a search for the key, and
        // replacing by position.
        auto& members = object.get_ref<vbase::Json::object_t&>();
        // A repeated key replaces the earlier value in its place; the index keeps large
        // objects linear.
        std::unordered_map<std::string, std::size_t> index;
        std::string key;
        for (;;) {
            VTRY(const bool more, src_.object_next_key(key));
            if (!more) return object;
            VTRY(Token head, src_.next());
            VTRY(vbase::Json value, free_value_from(std::move(head)));
            // The index stores positions, not pointers, because the list may move its members as
            // it grows. The size taken before appending is the position of a new member. For
            // {"a":1,"b":2,"a":3}, "a" gets 0 and "b" gets 1; the second "a" finds 0 again and the
            // result is {"a":3,"b":2}.
            const auto [it, inserted] = index.try_emplace(key, members.size());
            if (inserted) {
                // Appends through the underlying list, as the index has just shown the key to be
                // new. The key is copied because the variable is reused for the next member.
                members.Container::emplace_back(key, std::move(value));
            } else {
                (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
            }
        }
    }

    // Reads the list of compatible settings. The elements may be of different kinds and are kept
    // as they are, null included; just the outer value has to be an array.
    Result<std::vector<vbase::Json>> deserialize_value_list() {
        VTRY(Token head, src_.next());
        if (head.kind != Kind::Array) return wrong_type(head, "a sequence");
        VTRY_VOID(src_.enter());
        std::vector<vbase::Json> list;
        for (;;) {
            VTRY(const bool more, src_.array_next());
            if (!more) return list;
            VTRY(Token element, src_.next());
            VTRY(vbase::Json value, free_value_from(std::move(element)));
            list.push_back(std::move(value));
        }
    }

    Result<std::optional<vbase::Json>> deserialize_optional_value() {
        VTRY(Token head, src_.next());
        // This concerns the value as a whole. A null deeper inside an array or object is kept as
        // part of the free value.
        if (head.kind == Kind::Null) return std::optional<vbase::Json>{};
        VTRY(vbase::Json value, free_value_from(std::move(head)));
        return std::optional<vbase::Json>(std::move(value));
    }

    // --- Nested records ------------------------------------------------------------------

    Result<Dimensions> dimensions_from(const Token& head) {
        if (head.kind == Kind::Object) {
            VTRY_VOID(src_.enter());
            // The optionals double as markers for names already seen. That works because a null
            // number is refused, so a slot that was read does hold a value.
            std::optional<std::uint64_t> w;
            std::optional<std::uint64_t> h;
            std::string key;
            for (;;) {
                VTRY(const bool more, src_.object_next_key(key));
                if (!more) break;
                std::optional<std::uint64_t>* slot = key == "w" ? &w : key == "h" ? &h : nullptr;
                if (slot == nullptr) {
                    VTRY_VOID(src_.skip());
                    continue;
                }
                // Checked before the second value is pulled, so the repetition is reported even
                // when that value is malformed in kind.
                if (slot->has_value()) return fail(duplicate_field(key));
                VTRY(const std::uint64_t value, deserialize_unsigned());
                *slot = value;
            }
            // Both members are required, unlike those of the profile: {"w": 1920} fails for the
            // missing h instead of giving a height of 0. When both are missing, w is the one
            // reported.
            if (!w) return fail(missing_field("w"));
            if (!h) return fail(missing_field("h"));
            return Dimensions{*w, *h};
        }
        if (head.kind == Kind::Array) {
            VTRY_VOID(src_.enter());
            std::array<std::uint64_t, 2> values{};
            for (std::size_t i = 0; i < values.size(); ++i) {
                VTRY(const bool more, src_.array_next());
                // The index equals the number of elements found: [1920] fails at i = 1 and is
                // reported as length 1. A short array is an error here, while a short profile
                // array is accepted.
                if (!more) return fail(invalid_length(i, kDimensionsLength));
                VTRY(const std::uint64_t value, deserialize_unsigned());
                values[i] = value;
            }
            // Refuses [1920, 1080, 1] and closes the level of [1920, 1080].
            VTRY_VOID(expect_array_end());
            return Dimensions{values[0], values[1]};
        }
        return wrong_type(head, "struct Dimensions");
    }

    Result<Dimensions> deserialize_dimensions() {
        VTRY(Token head, src_.next());
        return dimensions_from(head);
    }

    Result<std::optional<Dimensions>> deserialize_optional_dimensions() {
        VTRY(Token head, src_.next());
        // Applies to the output size alone; null for the calibration or original size reaches
        // dimensions_from and is a type error.
        if (head.kind == Kind::Null) return std::optional<Dimensions>{};
        VTRY(const Dimensions value, dimensions_from(head));
        return std::optional<Dimensions>(value);
    }

    // The number of rows is free, and [] gives an empty matrix, but a row must have exactly three
    // numbers. Code that uses the matrix therefore cannot rely on a row being there.
    Result<std::vector<std::array<double, 3>>> deserialize_camera_matrix() {
        VTRY(Token head, src_.next());
        if (head.kind != Kind::Array) return wrong_type(head, "a sequence");
        VTRY_VOID(src_.enter());
        std::vector<std::array<double, 3>> rows;
        for (;;) {
            VTRY(const bool more, src_.array_next());
            if (!more) return rows;
            VTRY(Token row_head, src_.next());
            if (row_head.kind != Kind::Array) return wrong_type(row_head, kRowLength);
            // The row opens a second level inside that of the matrix; until it is closed,
            // array_next() speaks of the row.
            VTRY_VOID(src_.enter());
            std::array<double, 3> row{};
            for (std::size_t j = 0; j < row.size(); ++j) {
                VTRY(const bool element, src_.array_next());
                // For the row [1.0, 0.0] the third request fails with j = 2, reported as length 2.
                if (!element) return fail(invalid_length(j, kRowLength));
                VTRY(const double value, deserialize_number());
                row[j] = value;
            }
            // Closes the row's level, so that the next request in the outer loop asks the matrix
            // for another row.
            VTRY_VOID(expect_array_end());
            rows.push_back(row);
        }
    }

    // The index comes from camera_params_field or from the position in the array form; both are
    // below 4, so the default case is not reached.
    Result<void> read_camera_params_field(std::size_t index, CameraParams& params) {
        switch (index) {
            case 0: return assign(params.RMS_error, deserialize_number());
            case 1: return assign(params.camera_matrix, deserialize_camera_matrix());
            // The braces give the token its own scope, since a jump to a later case may not pass
            // over its initialisation.
            case 2: {
                VTRY(Token head, src_.next());
                return assign(params.distortion_coeffs, number_list_from(head));
            }
            case 3: return assign(params.radial_distortion_limit, deserialize_optional_number());
            default: return {};
        }
    }

    Result<CameraParams> deserialize_camera_params() {
        VTRY(Token head, src_.next());
        CameraParams params;
        if (head.kind == Kind::Object) {
            VTRY_VOID(src_.enter());
            std::bitset<kCameraParamsNames.size()> seen;
            std::string key;
            for (;;) {
                VTRY(const bool more, src_.object_next_key(key));
                // Missing members keep their defaults, so {} gives parameters without matrix or
                // coefficients and with no limit.
                if (!more) return params;
                const std::size_t index = camera_params_field(key);
                if (index == kCameraParamsNames.size()) {
                    VTRY_VOID(src_.skip());
                    continue;
                }
                if (seen[index]) return fail(duplicate_field(key));
                seen[index] = true;
                VTRY_VOID(read_camera_params_field(index, params));
            }
        }
        if (head.kind == Kind::Array) {
            VTRY_VOID(src_.enter());
            // As with the profile, a short array is accepted: [0.5] sets RMS_error and leaves the
            // other three at their defaults.
            for (std::size_t index = 0; index < kCameraParamsNames.size(); ++index) {
                VTRY(const bool more, src_.array_next());
                if (!more) return params;
                VTRY_VOID(read_camera_params_field(index, params));
            }
            VTRY_VOID(expect_array_end());
            return params;
        }
        return wrong_type(head, "struct CameraParams");
    }

    // Accepts the direction as a plain name or as an object with that name as its single key and
    // null as the value. Null on its own means absent.
    Result<std::optional<ReadoutDirection>> deserialize_readout_direction() {
        VTRY(Token head, src_.next());
        switch (head.kind) {
            case Kind::Null: return std::optional<ReadoutDirection>{};
            case Kind::String: {
                const auto direction = readout_direction_from_name(head.text);
                // Takes the text of the prepared error and lets fail() build a new one, so the
                // source can add its position.
                if (!direction) return fail(readout_direction_unknown_variant_error(head.text).message);
                return std::optional<ReadoutDirection>(*direction);
            }
            case Kind::Object: {
                if constexpr (!Source::kText) {
                    // The count must be settled before entering, because end_variant_object() of
                    // the value source drops the level without looking for further members.
                    if (src_.current_size() != 1) return vbase::err(src_.empty_variant_object());
                }
                VTRY_VOID(src_.enter());
                std::string name;
                VTRY(const bool more, src_.object_next_key(name));
                // Catches an empty object from text; for a parsed value the size check has already
                // ruled it out.
                if (!more) return vbase::err(src_.empty_variant_object());
                const auto direction = readout_direction_from_name(name);
                // An unknown name fails before its payload is looked at.
                if (!direction) return fail(readout_direction_unknown_variant_error(name).message);
                VTRY(Token payload, src_.next());
                if (payload.kind != Kind::Null) return wrong_type(payload, "unit");
                // Ends the object without another request for a key, which is why the loop used
                // for other objects does not appear here.
                VTRY_VOID(src_.end_variant_object());
                return std::optional<ReadoutDirection>(*direction);
            }
            default: return wrong_type(head, "string or map");
        }
    }

    // --- Interpolated profiles -----------------------------------------------------------

    Result<std::map<std::int64_t, LensProfile>> deserialize_parsed_interpolations() {
        VTRY(Token head, src_.next());
        // The field is not optional: null is refused, while a missing member leaves the map empty.
        if (head.kind != Kind::Object) return wrong_type(head, "a map");
        VTRY_VOID(src_.enter());
        std::map<std::int64_t, LensProfile> profiles;
        std::string key;
        for (;;) {
            VTRY(const bool more, src_.object_next_key(key));
            if (!more) return profiles;
            // Comes before the scan, so a key written with escapes is refused whatever number it
            // would spell. A parsed value no longer shows how its keys were written and answers
            // false.
            if (src_.last_key_escaped()) return vbase::err(src_.key_error(key, std::string(kKeyNotANumber), std::nullopt));
            KeyScan scan = scan_i64_key(key);
            // An empty error text means success. The offset counts within the key, and the source
            // turns it into a position where there is one.
            if (!scan.error.empty()) return vbase::err(src_.key_error(key, std::move(scan.error), scan.error_offset));
            // Recursion into a full profile, which pulls its own head token and may carry
            // interpolated profiles of its own. The limit on open levels in enter() bounds the
            // depth.
            VTRY(LensProfile profile, read_profile());
            // A later entry with the same key replaces the earlier one.
            profiles.insert_or_assign(scan.value, std::move(profile));
        }
    }

    // The one cursor shared by the methods above: each pull moves it on, so they must be called in
    // the order of the data. It is not owned and has to outlive the reader.
    Source& src_;
};

}  // namespace

Result<LensProfile> read_profile_text(std::string_view text) {
    TextSource source(text);
    VTRY(LensProfile profile, Reader<TextSource>(source).read_profile());
    // Runs after the profile is complete, because the reader stops at the end of its value; what
    // follows in the text is examined here, and an error there discards the profile.
    VTRY_VOID(source.finish());
    return profile;
}

Result<LensProfile> read_profile_value(const vbase::Json& value) {
    // The const type selects the copying form of the source, so the caller's value stays intact.
    ValueSource<const vbase::Json> source(value);
    return Reader<ValueSource<const vbase::Json>>(source).read_profile();
}

Result<LensProfile> read_profile_value(vbase::Json&& value) {
    // The named parameter binds as a mutable lvalue, which selects the consuming form. The source
    // points into the caller's value and empties it piece by piece, without undoing this when a
    // later field fails.
    ValueSource<vbase::Json> source(value);
    return Reader<ValueSource<vbase::Json>>(source).read_profile();
}

}  // namespace vantorix_core::lens_profile::detail
