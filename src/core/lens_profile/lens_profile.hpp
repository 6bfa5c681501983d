#pragma once
// The lens calibration record of one camera, lens and capture setting, and its JSON form.
//
// A profile is read from JSON text (`load_from_json`) or from a parsed JSON value
// (`deserialize`, `load_from_json_value`), as an object keyed by field name or as an array
// of the fields in declaration order, and written back by `serialize`. Both forms apply
// the same rules and produce the same error texts, with these differences: only text can
// repeat a key ("duplicate field `{}`"); a surplus array element is "trailing characters"
// in text and "invalid length {}, expected fewer elements in array" in a value; text
// errors carry a position.
//
// At most 127 arrays and objects that are read into the record may be open at once (the
// profile itself, nested records and lists, free JSON values, interpolated profiles);
// members that no field takes are skipped without limit.
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/lens_profile/json_error.hpp"
#include "vantorix_core/readout_direction.hpp"
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core {
class LensProfileDatabase;
}  // namespace vantorix_core

namespace vantorix_core::lens_profile {

struct LensProfile;

// What the derived profiles made from one source may take together. Each is a whole copy, so
// n compatible settings or interpolations of a profile of s bytes would take n × s, and the
// copies for the settings would each make copies for their interpolations in turn. A source
// may spend 64 times the memory of the profile read from it, at least 1 MiB and at most
// 64 MiB; real profiles need a fraction of that. What does not fit is skipped with a warning.
//
// The sources of one collection also draw on a pool that the collection shares: a copy fits
// when both have room. Their skips are counted in the pool, for the collection to report once.
class DerivedProfileBudget {
public:
    explicit DerivedProfileBudget(const LensProfile& source, DerivedProfileBudget* pool = nullptr);
    // A pool of `bytes`.
    explicit DerivedProfileBudget(std::size_t bytes) : left_(bytes) {}

    // Whether a copy of `bytes` still fits; if so, it is counted.
    bool take(std::size_t bytes);
    std::size_t left() const;
    // Lowers what is left to at most `bytes`.
    void at_most(std::size_t bytes) { left_ = std::min(left_, bytes); }

    // Whether a skip is to be logged by the one who skips: always, unless a pool counts it.
    bool report_skip();
    // The skips counted in this pool.
    std::size_t skips() const { return skips_; }

private:
    std::size_t left_;
    DerivedProfileBudget* pool_ = nullptr;
    std::size_t skips_ = 0;
};

// The memory a profile holds, roughly, derived profiles included.
std::size_t footprint(const LensProfile& profile);

// A frame size in pixels.
struct Dimensions {
    std::uint64_t w = 0;
    std::uint64_t h = 0;

    // {"w": w, "h": h}, both unsigned integers.
    static vbase::Json to_json_value(std::uint64_t w, std::uint64_t h);

    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// The calibration result of a profile (its `fisheye_params`).
struct CameraParams {
    double RMS_error = 0.0;
    // Row 0 holds fx and cx (columns 0 and 2), row 1 fy and cy (columns 1 and 2).
    std::vector<std::array<double, 3>> camera_matrix;
    std::vector<double> distortion_coeffs;
    // Normalised radius up to which the lens model still grows; recomputed on loading.
    std::optional<double> radial_distortion_limit;

    friend bool operator==(const CameraParams&, const CameraParams&) = default;
};

struct LensProfile {
    std::string name;
    std::string note;
    std::string calibrated_by;
    std::string camera_brand;
    std::string camera_model;
    std::string lens_model;
    std::string camera_setting;
    Dimensions calib_dimension;
    Dimensions orig_dimension;
    std::optional<Dimensions> output_dimension;
    std::optional<double> frame_readout_time;  // milliseconds
    std::optional<ReadoutDirection> frame_readout_direction;
    std::optional<double> gyro_lpf;  // hertz
    // Anamorphic stretch; a value counts as set when above 0.01 and not 1.
    double input_horizontal_stretch = 0.0;
    double input_vertical_stretch = 0.0;
    std::uint64_t num_images = 0;
    double fps = 0.0;
    std::optional<double> crop;
    bool official = false;
    bool asymmetrical = false;
    CameraParams fisheye_params;
    std::string identifier;  // the lens database's key when not empty
    std::string calibrator_version;
    std::string date;
    std::vector<vbase::Json> compatible_settings;  // further recording modes, unparsed
    std::optional<vbase::Json> sync_settings;      // kept and written back unchanged
    std::optional<std::string> distortion_model;   // absent means "opencv_fisheye"
    std::optional<std::string> digital_lens;
    std::optional<std::vector<double>> digital_lens_params;
    std::optional<vbase::Json> interpolations;  // per lens position, unparsed
    std::optional<double> focal_length;
    std::optional<double> crop_factor;
    bool global_shutter = false;
    std::string path_to_file;
    std::optional<double> optimal_fov;
    bool is_copy = false;  // made from a compatible setting
    std::optional<double> rating;
    std::optional<std::string> checksum;
    // Derived profiles keyed by round(lens position × 1 000 000).
    std::map<std::int64_t, LensProfile> parsed_interpolations;

    friend bool operator==(const LensProfile&, const LensProfile&) = default;

    // --- Reading -------------------------------------------------------------------------

    // A new profile from JSON text: one profile value, then only blanks, tabs, carriage
    // returns and line feeds; then the radial distortion limit is recomputed.
    static vbase::Result<LensProfile, JsonError> load_from_json(std::string_view text);

    // A profile from a parsed value, without recomputing the limit. The rvalue form moves
    // texts, lists and free values out of `value`.
    static vbase::Result<LensProfile, JsonError> deserialize(const vbase::Json& value);
    static vbase::Result<LensProfile, JsonError> deserialize(vbase::Json&& value);

    // Replaces this profile whole by the one read from `value` and recomputes the limit.
    // On failure the profile stays as it was; the error is logged and returned.
    vbase::Result<void, JsonError> load_from_json_value(const vbase::Json& value);

    // The step every loader runs after reading: with at least one distortion coefficient,
    // `radial_distortion_limit` becomes the limit of the model that `distortion_model`
    // names ("opencv_fisheye" when absent) for the first twelve coefficients. Without
    // coefficients the limit stays as it was read.
    void recompute_radial_distortion_limit();

    // --- Writing -------------------------------------------------------------------------

    // One object with all 39 members in declaration order. Absent optional values are
    // null. A plain float that is not finite (also an element of the camera matrix, the
    // coefficients or the digital lens parameters) is written as 0.0, its default, so the
    // output always reads back; an optional float that is not finite is written as null
    // and reads back absent. Without `with_parsed_interpolations` the last member, the
    // derived profiles, is left out.
    vbase::Json serialize(bool with_parsed_interpolations = true) const;

    // --- Derived profiles ----------------------------------------------------------------

    // Fills `parsed_interpolations` from `interpolations`, once: returns at once when the
    // map already holds an entry. Before that it widens the calibration of a 4:3 GoPro
    // Superview or 8:7 Hyperview profile to the digital lens's output width and names the
    // lens. Each usable member of `interpolations` gives a copy of this profile (or of the
    // database profile its "identifier" names) with the member's camera matrix,
    // coefficient and focal length values laid over it; values at rows, columns or
    // indices that the copy lacks are skipped, so no list grows.
    //
    // `budget` is shared by the derived profiles of one source; without one the call takes
    // a budget of its own from this profile.
    void resolve_interpolations(const LensProfileDatabase& database, DerivedProfileBudget* budget = nullptr);

    // A plain copy of this profile, then one copy per compatible setting that is an
    // object, scaled to the setting's size and with its overrides applied. The copies
    // after the first are charged to `budget` as above.
    std::vector<LensProfile> expand_compatible_settings(DerivedProfileBudget* budget = nullptr) const;

    // The same profile for a frame of the other orientation (portrait against landscape).
    LensProfile swapped_orientation() const;

    // The one-line label under which the profile is shown; "---" without a size.
    std::string display_name() const;
};

// Three floats as a JSON array; a value that is not finite becomes null.
vbase::Json vector3_to_json(const std::array<double, 3>& v);

// Merges `source` into `target`: arrays append (an object source as one element), objects
// merge member by member, anything else is replaced by a copy of the source.
void merge_json(vbase::Json& target, const vbase::Json& source);

}  // namespace vantorix_core::lens_profile

namespace vantorix_core {
using lens_profile::CameraParams;
using lens_profile::DerivedProfileBudget;
using lens_profile::Dimensions;
using lens_profile::LensProfile;
}  // namespace vantorix_core
