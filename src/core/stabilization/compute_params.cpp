/*
 * Turns a lens profile, the user's parameters and the telemetry into the camera intrinsics for any
 * instant of the clip. The constructor takes a snapshot of the profile and parameters, while the
 * telemetry stays behind the shared `gyro` and is read under guards. For each request, the nearest
 * telemetry lens position selects or blends a calibration, the telemetry's own lens data may
 * replace parts of it, and the matrix is then brought to the video's size. The camera field of
 * view list is filled by running that same request frame by frame, so it has to be recalculated
 * when any of those inputs change.
 */
#include "vantorix_core/stabilization/compute_params.hpp"

#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vantorix_core::stabilization {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::stabilization::compute_params";

// A lens position is taken from the nearest sample within this distance (µs).
constexpr std::int64_t kLensPositionReachUs = 99999;
// Where a neighbouring lens position sample is missing, its key counts as this.
constexpr std::int64_t kMissingNeighbourKey = -99999;
// Stretch factors at or below this count as unset.
constexpr double kStretchUnset = 0.01;
// The focal length (× video width) of a profile without a camera matrix.
constexpr double kFallbackFocalFactor = 0.8;
// Telemetry lens data replaces only the coefficients of profiles with fewer than this.
constexpr std::size_t kProfileCoefficientsKept = 4;
// Lens data lists at most this many coefficients into the frame's slots.
constexpr std::size_t kMaxCoefficients = 12;
// Pixel pitch units per millimetre.
constexpr double kPitchPerMm = 1'000'000.0;

// Keeps sizes usable as divisors: the intrinsics divide by the video size when the profile has no
// calibration size.
std::uint64_t at_least_one(std::uint64_t size) { return size == 0 ? 1 : size; }

// An unset 0.0 would wipe out the focal length and centre it multiplies. Negative values and NaN
// also end up as 1.0, since the comparison fails for them.
double stretch_or_one(double stretch) { return stretch > kStretchUnset ? stretch : 1.0; }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // Overflow can only happen in the direction of b, so its sign tells which limit was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// |a - b| without overflow.
__int128 distance(std::int64_t a, std::int64_t b) {
    const __int128 d = static_cast<__int128>(a) - b;
    return d < 0 ? -d : d;
}

// The calibration numbers of one profile that the per-instant intrinsics read, so that an
// interpolation between two profiles never copies a whole profile.
struct Calibration {
    // The profile's full row count, which may exceed the three rows stored. Readers test it before
    // they trust the matrix: blending needs two rows, the intrinsics exactly three.
    std::size_t matrix_rows = 0;
    std::array<std::array<double, 3>, 3> matrix{};  // its first three rows
    // The profile's full count, not capped at the twelve stored.
    std::size_t coefficient_count = 0;
    std::array<double, kMaxCoefficients> coefficients{};  // its first twelve, 0 past the end
    std::optional<double> radial_distortion_limit;
    bool asymmetrical = false;
    Dimensions calib_dimension;
    std::optional<double> crop;
    std::optional<double> focal_length;
    double input_horizontal_stretch = 0.0;
    double input_vertical_stretch = 0.0;

    static Calibration of(const LensProfile& profile) {
        const CameraParams& params = profile.fisheye_params;
        Calibration out;
        out.matrix_rows = params.camera_matrix.size();
        // Rows the profile lacks stay zero and rows past the third are dropped.
        for (std::size_t r = 0; r < std::min<std::size_t>(3, out.matrix_rows); ++r) out.matrix[r] = params.camera_matrix[r];
        out.coefficient_count = params.distortion_coeffs.size();
        out.coefficients = lens_profile::first_twelve(params.distortion_coeffs);
        out.radial_distortion_limit = params.radial_distortion_limit;
        out.asymmetrical = profile.asymmetrical;
        out.calib_dimension = profile.calib_dimension;
        out.crop = profile.crop;
        out.focal_length = profile.focal_length;
        out.input_horizontal_stretch = profile.input_horizontal_stretch;
        out.input_vertical_stretch = profile.input_vertical_stretch;
        return out;
    }
};

// The telemetry's lens position nearest to `key`: the closer of the two neighbours, when
// it lies within reach; none on a tie.
std::optional<double> lens_position_at(const std::map<std::int64_t, double>& positions, std::int64_t key) {
    if (positions.empty()) return std::nullopt;
    const auto after = positions.upper_bound(key);  // smallest key above
    const bool has_before = after != positions.begin();
    const auto before = has_before ? std::prev(after) : positions.end();
    if (has_before && before->first == key) return before->second;  // an exact entry
    const bool has_after = after != positions.end();
    const __int128 d_before = distance(key, has_before ? before->first : kMissingNeighbourKey);
    const __int128 d_after = distance(key, has_after ? after->first : kMissingNeighbourKey);
    // Both comparisons are strict, which is what makes a tie give nothing: between samples at 1000
    // and 2000, key 1400 takes the first and key 1500 takes neither. The caller then falls back to
    // the profile's own calibration.
    if (has_after && d_after <= kLensPositionReachUs && d_after < d_before) return after->second;
    if (has_before && d_before <= kLensPositionReachUs && d_before < d_after) return before->second;
    return std::nullopt;
}

// The profile in force at lens position `position`: the interpolated profile at its key,
// else a blend of the two around it (extrapolated beyond the outermost ones), else the
// snapshot's own. Profiles without two matrix rows cannot be blended, and give the own.
Calibration calibration_at(const LensProfile& lens, std::optional<double> position) {
    const auto& interpolations = lens.parsed_interpolations;
    if (!position || interpolations.empty()) return Calibration::of(lens);

    // The interpolated profiles are keyed by position in millionths, so 0.35 looks up 350000.
    const std::int64_t e = vbase::to_i64(vbase::round_half_away(*position * 1'000'000.0));
    if (const auto exact = interpolations.find(e); exact != interpolations.end()) return Calibration::of(exact->second);

    const std::int64_t first = interpolations.begin()->first;
    const std::int64_t last = interpolations.rbegin()->first;
    // Pulls the key strictly inside the outermost entries so that the search finds a neighbour on
    // each side. With entries at 1000000 and 2000000, a key of 2500000 becomes 1999999 and lands
    // between them. The additions saturate because the keys come from data and may sit at the
    // limits of the type.
    const std::int64_t clamped = std::max(std::min(saturating_add(last, -1), e), saturating_add(first, 1));
    auto b = interpolations.upper_bound(clamped);
    if (b == interpolations.begin()) return Calibration::of(lens);  // cannot happen: first < clamped
    const auto a = std::prev(b);
    // An exact key has already returned, so this is reached only when the clamp itself moved the
    // key onto an entry, as with entries at 5 and 6, where every other key becomes 6.
    if (a->first == clamped) return Calibration::of(a->second);
    // A single entry ends up here: the clamp puts the key just above it and nothing follows, so
    // there is no pair to blend.
    if (b == interpolations.end()) return Calibration::of(lens);

    // Starting from the snapshot's own calibration settles whatever is not blended below: the row
    // and coefficient counts, the radial distortion limit, the asymmetry and the remaining matrix
    // cells.
    Calibration out = Calibration::of(lens);
    const Calibration ca = Calibration::of(a->second);
    const Calibration cb = Calibration::of(b->second);
    if (out.matrix_rows < 2 || ca.matrix_rows < 2 || cb.matrix_rows < 2) return out;

    // Uses the unclamped key, which is what extrapolates. In the example of 2500000 between
    // 1000000 and 2000000, y is 1.5 and z is -0.5. The differences are taken in 128 bits because
    // two distant 64-bit keys could overflow.
    const double y = static_cast<double>(static_cast<__int128>(e) - a->first) /
                     static_cast<double>(static_cast<__int128>(b->first) - a->first);
    const double z = 1.0 - y;
    const auto blend = [y, z](double va, double vb) { return va * z + vb * y; };

    // Only the two focal lengths and the principal point are blended.
    for (const auto& [r, c] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
        out.matrix[r][c] = blend(ca.matrix[r][c], cb.matrix[r][c]);
    }
    // Coefficients are mixed only when all three profiles list equally many; otherwise the own
    // ones stay as a set.
    if (ca.coefficient_count == out.coefficient_count && cb.coefficient_count == out.coefficient_count) {
        for (std::size_t i = 0; i < kMaxCoefficients; ++i) out.coefficients[i] = blend(ca.coefficients[i], cb.coefficients[i]);
    }
    // A missing crop counts as 1.0, so the blended calibration has a crop even if neither
    // neighbour sets one.
    out.crop = blend(ca.crop.value_or(1.0), cb.crop.value_or(1.0));
    if (ca.focal_length && cb.focal_length) out.focal_length = blend(*ca.focal_length, *cb.focal_length);
    out.calib_dimension.w = vbase::to_u64(vbase::round_half_away(
        blend(static_cast<double>(ca.calib_dimension.w), static_cast<double>(cb.calib_dimension.w))));
    out.calib_dimension.h = vbase::to_u64(vbase::round_half_away(
        blend(static_cast<double>(ca.calib_dimension.h), static_cast<double>(cb.calib_dimension.h))));
    out.input_horizontal_stretch = blend(ca.input_horizontal_stretch, cb.input_horizontal_stretch);
    out.input_vertical_stretch = blend(ca.input_vertical_stretch, cb.input_vertical_stretch);
    return out;
}

// NaN fails the comparison and infinity fails the second test, so results of a division by zero
// are rejected too.
bool positive_finite(double value) { return value > 0.0 && std::isfinite(value); }

}  // namespace

ComputeParams::ComputeParams(vbase::Shared<gyro_source::GyroSource> gyro_source, LensProfile lens_profile,
                             const StabilizationParams& params, keyframes::KeyframeStore keyframe_store)
    : keyframes(std::move(keyframe_store)), gyro(std::move(gyro_source)) {
    // Everything needed from `lens_profile` has to be read before it is moved into `lens` below.
    distortion_model = DistortionModel::from_name(lens_profile.distortion_model.value_or("opencv_fisheye"));
    if (lens_profile.digital_lens) {
        const DistortionModel::Id id = DistortionModel::from_name(*lens_profile.digital_lens);
        // A name can resolve to a model that is not a digital lens; that case is warned about and
        // leaves the digital lens unset.
        if (DistortionModel::is_digital_lens(id)) {
            digital_lens = id;
        } else {
            VLOG_WARN(kLogTarget, "Unknown digital lens \"{}\": none is applied", *lens_profile.digital_lens);
        }
    }
    digital_lens_params = lens_profile.digital_lens_params;
    lens = std::move(lens_profile);

    video_rotation = params.video_rotation;
    additional_rotation = params.additional_rotation;
    trim_ranges = params.trim_ranges;
    fps = params.fps;
    duration_ms = params.duration_ms;
    // Rate and duration scale in opposite directions, so the number of frames they span stays the
    // same: 30 fps over 10000 ms with a scale of 2 becomes 60 fps over 5000 ms.
    if (params.fps_scale) {
        fps = params.fps * *params.fps_scale;
        duration_ms = params.duration_ms / *params.fps_scale;
    }
    video_speed = params.video_speed;
    video_speed_affects_smoothing = params.video_speed_affects_smoothing;
    max_zoom = params.max_zoom;
    fovs = params.fovs;
    minimal_fovs = params.minimal_fovs;
    num_frames = params.num_frames;
    fov = params.fov;
    video_width = at_least_one(params.video_width);
    video_height = at_least_one(params.video_height);
    output_width = at_least_one(params.output_width);
    output_height = at_least_one(params.output_height);
    lens_correction_amount = params.lens_correction_amount;
    light_refraction_coefficient = params.light_refraction_coefficient;
    background_color = params.background_color;
    background_margin = params.background_margin;
    background_margin_feather = params.background_margin_feather;
    frame_readout_time = params.frame_readout_time;
    adaptive_zoom_window = params.adaptive_zoom_window;
    adaptive_zoom_center_offset = params.adaptive_zoom_center_offset;
    additional_translation = params.additional_translation;
    max_zoom_iterations = params.max_zoom_iterations;
    adaptive_zoom_method = params.adaptive_zoom_method;
    fov_overview = params.fov_overview;
    video_speed_affects_zooming = params.video_speed_affects_zooming;
    video_speed_affects_zooming_limit = params.video_speed_affects_zooming_limit;
    framebuffer_inverted = params.framebuffer_inverted;
    background_mode = params.background_mode;
    frame_readout_direction = params.frame_readout_direction;
    // camera_fovs and frame_smoothing_factors start empty; boundary_point_offset is fixed.
}

// Builds the matrix in calibration pixels, lets telemetry override it, then scales it to the
// video. `flip_principal_point` matters only for an asymmetrical profile with a three-row matrix,
// since in the other cases the centre is set to the middle.
FrameLensParams ComputeParams::lens_params_at_timestamp(double timestamp_ms, bool flip_principal_point) const {
    const double video_w = static_cast<double>(video_width);
    const double video_h = static_cast<double>(video_height);
    const std::int64_t key = vbase::ms_to_key_rounded(timestamp_ms);

    FrameLensParams out;
    Calibration p;
    // Cleared when telemetry supplies a focal length already in video pixels, which the scaling
    // below would otherwise distort.
    bool scale_to_video = true;
    std::optional<double> digital_zoom;
    {
        const auto gyro_guard = gyro->read();
        const auto metadata_guard = gyro_guard->file_metadata->read();
        const TelemetryFileMetadata& metadata = *metadata_guard;

        p = calibration_at(lens, lens_position_at(metadata.lens_positions, key));

        vbase::Mat3& k = out.camera_matrix;
        if (p.matrix_rows == 3) {
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) k(r, c) = p.matrix[r][c];
            }
            // A symmetrical lens ignores the calibrated centre and takes half the calibration
            // size, so 3840x2160 gives 1920, 1080. An asymmetrical one keeps its own centre, and
            // the flip mirrors it vertically: 1000 becomes 1160.
            if (!p.asymmetrical) {
                k(0, 2) = static_cast<double>(p.calib_dimension.w) / 2.0;
                k(1, 2) = static_cast<double>(p.calib_dimension.h) / 2.0;
            } else if (flip_principal_point) {
                k(1, 2) = static_cast<double>(p.calib_dimension.h) - p.matrix[1][2];
            }
            // The crop divides the focal lengths only; the centre does not move.
            if (p.crop) {
                k(0, 0) /= *p.crop;
                k(1, 1) /= *p.crop;
            }
        } else {
            // Without exactly three rows a plain centred camera is assumed: a 1920 wide video gets
            // a focal length of 1536 pixels.
            k(0, 0) = k(1, 1) = kFallbackFocalFactor * video_w;
            k(0, 2) = video_w / 2.0;
            k(1, 2) = video_h / 2.0;
            k(2, 2) = 1.0;
        }
        out.distortion_coeffs = p.coefficients;
        out.radial_distortion_limit = p.radial_distortion_limit.value_or(0.0);
        out.focal_length = p.focal_length;

        if (!metadata.lens_params.empty() && p.coefficient_count < kProfileCoefficientsKept) {
            // Unlike lens positions, this needs an entry at exactly the rounded key; there is no
            // search for the nearest one.
            if (const auto entry = metadata.lens_params.find(key); entry != metadata.lens_params.end()) {
                const LensParams& l = entry->second;
                // A focal length that is not positive (a broken file) is no focal length:
                // the profile's matrix stays.
                if (l.pixel_focal_length && positive_finite(*l.pixel_focal_length)) {
                    k(0, 0) = k(1, 1) = *l.pixel_focal_length;
                    k(0, 2) = video_w / 2.0;
                    k(1, 2) = video_h / 2.0;
                    scale_to_video = false;
                    if (l.focal_length) out.focal_length = *l.focal_length;
                } else if (l.focal_length) {
                    out.focal_length = *l.focal_length;
                    if (l.pixel_pitch && l.capture_area_size) {
                        // The capture area's height on the sensor, in millimetres.
                        const double sensor_mm = static_cast<double>(l.capture_area_size->second) *
                                                 static_cast<double>(l.pixel_pitch->second) / kPitchPerMm;
                        // Converts millimetres to video pixels through the sensor height. A
                        // capture height of 2160 with a pitch of 4000 is 8.64 mm, so a 24 mm lens
                        // on a 2160 high video gives 24 / 8.64 * 2160 = 6000.
                        const double f = *l.focal_length / sensor_mm * video_h;
                        // A capture height or pitch of zero makes f infinite or NaN; the profile's
                        // matrix then stays and is still scaled, although the reported focal
                        // length already comes from telemetry.
                        if (positive_finite(f)) {
                            k(0, 0) = k(1, 1) = f;
                            k(0, 2) = video_w / 2.0;
                            k(1, 2) = video_h / 2.0;
                            scale_to_video = false;
                        }
                    }
                }
                const std::size_t n = l.distortion_coefficients.size();
                // An empty list, or one longer than the twelve slots, leaves the profile's
                // coefficients and their limit in place.
                if (n >= 1 && n <= kMaxCoefficients) {
                    std::copy(l.distortion_coefficients.begin(), l.distortion_coefficients.end(), out.distortion_coeffs.begin());
                    // The profile's limit belongs to the coefficients just replaced, so it is
                    // derived again from the new ones; 0.0 stands for no limit found.
                    out.radial_distortion_limit =
                        lens_profile::radial_distortion_limit(distortion_model, out.distortion_coeffs).value_or(0.0);
                }
            }
        }
        digital_zoom = metadata.digital_zoom;
    }

    out.input_horizontal_stretch = stretch_or_one(p.input_horizontal_stretch);
    out.input_vertical_stretch = stretch_or_one(p.input_vertical_stretch);
    vbase::Mat3& k = out.camera_matrix;
    if (scale_to_video) {
        // Both calibration sides must be known. Otherwise the video's own size is the reference,
        // the ratio is 1 and only the stretch applies.
        const bool has_calibration = p.calib_dimension.w != 0 && p.calib_dimension.h != 0;
        const double rw = has_calibration ? static_cast<double>(p.calib_dimension.w) : video_w;
        const double rh = has_calibration ? static_cast<double>(p.calib_dimension.h) : video_h;
        // The centre scales along with the focal length: a calibration at 3840 used on a 1920 wide
        // video gives 0.5, so a focal length of 3000 becomes 1500 and a centre of 1920 becomes
        // 960.
        const double sx = video_w / rw * out.input_horizontal_stretch;
        const double sy = video_h / rh * out.input_vertical_stretch;
        k(0, 0) *= sx;
        k(0, 2) *= sx;
        k(1, 1) *= sy;
        k(1, 2) *= sy;
    }
    // Applies to telemetry focal lengths as well as scaled ones, and leaves the centre alone. Zero
    // or negative zoom counts as none.
    if (digital_zoom && *digital_zoom > 0.0) {
        k(0, 0) *= *digital_zoom;
        k(1, 1) *= *digital_zoom;
    }
    return out;
}

void ComputeParams::calculate_camera_fovs() {
    std::size_t lens_params_count = 0;
    {
        // The guards are released before the loop, where each call to `lens_params_at_timestamp`
        // takes its own.
        const auto gyro_guard = gyro->read();
        lens_params_count = gyro_guard->file_metadata->read()->lens_params.size();
    }
    // A 32-bit frame counter bounds the clips this serves, and so the list.
    const std::uint64_t count =
        lens_params_count >= 2 ? std::min<std::uint64_t>(num_frames, std::numeric_limits<std::int32_t>::max()) : 1;
    // Widened before multiplying, so the squares are not cut to 64 bits.
    const auto squares = static_cast<unsigned __int128>(video_width) * video_width +
                         static_cast<unsigned __int128>(video_height) * video_height;
    const double diagonal = std::sqrt(static_cast<double>(squares));

    camera_fovs.clear();
    camera_fovs.shrink_to_fit();
    camera_fovs.reserve(count);
    // With fewer than two telemetry lens entries, the list holds a single value, taken at time
    // zero. Otherwise it has one per frame, and is empty for a clip of no frames.
    for (std::uint64_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) * 1000.0 / fps;
        const double fy = lens_params_at_timestamp(t, false).camera_matrix(1, 1);
        // The diagonal angle in degrees, using the vertical focal length. A 1920x1080 video has a
        // diagonal of about 2203 pixels, so a focal length of half that, about 1101.5, gives 90
        // degrees.
        camera_fovs.push_back(2.0 * std::atan(diagonal / (2.0 * fy)) * 180.0 / std::numbers::pi);
    }
}

}  // namespace vantorix_core::stabilization
