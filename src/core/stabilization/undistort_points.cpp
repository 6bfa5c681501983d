#include "vantorix_core/stabilization/undistort_points.hpp"

#include "vantorix_core/gyro_source/splines.hpp"
#include "vantorix_core/stabilization/distortion_models/mod.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantorix_core::stabilization {

namespace {

namespace dm = distortion_models;

// Stretch factors at or below these count as unset: the output camera's rule, and the
// point stretch's (which is the kernels').
constexpr double kOutputStretchUnset = 0.01;
constexpr double kPointStretchUnset = 0.001;
// The re-distorted width of the GoPro digital lenses, as a share of the frame.
constexpr float kSuperviewWidthShare = 0.91f;
constexpr float kHyperviewWidthShare = 0.81f;

using Matrix = std::array<float, 9>;  // row-major 3 × 3

// The in-camera stabiliser terms of one readout row, in input pixels and radians.
struct StabiliserRow {
    float ibis_x = 0.0f;
    float ibis_y = 0.0f;
    float angle = 0.0f;
    float ois_x = 0.0f;
    float ois_y = 0.0f;
};

Matrix narrow(const vbase::Mat3& m) {
    Matrix out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(3 * r + c)] = static_cast<float>(m(r, c));
    }
    return out;
}

// The readout time's share of the frame that the capture area covers, from the newest
// lens data not after `key`; 1 without it.
double readout_ratio(const TelemetryFileMetadata& metadata, std::int64_t key) {
    auto entry = metadata.lens_params.upper_bound(key);
    if (entry == metadata.lens_params.begin()) return 1.0;
    const LensParams& lens = std::prev(entry)->second;
    // A sensor height of 0 (a broken file) would make the readout time infinite.
    if (!lens.capture_area_size || !lens.sensor_size_px || lens.sensor_size_px->second == 0) return 1.0;
    return static_cast<double>(lens.capture_area_size->second) / static_cast<double>(lens.sensor_size_px->second);
}

StabiliserRow stabiliser_row(const CameraStabData& e, double y, double video_w, double video_h) {
    const double crop_y = e.crop_area[1];
    const double crop_w = e.crop_area[2];
    const double crop_h = e.crop_area[3];
    const double hx = video_w / (crop_w * static_cast<double>(e.pixel_pitch.first));
    const double hy = video_h / (crop_h * static_cast<double>(e.pixel_pitch.second));
    const double u = e.offset + crop_y + crop_h * y / video_h;
    StabiliserRow row;
    if (const auto ibis = gyro_source::splines::evaluate(e.ibis_spline.points, u)) {
        row.ibis_x = static_cast<float>((*ibis)[0] * hx);
        row.ibis_y = static_cast<float>((*ibis)[1] * hy);
        // Stored in thousandths of a degree.
        row.angle = static_cast<float>((*ibis)[2] / 1000.0 * vbase::kDegToRad);
    }
    if (const auto ois = gyro_source::splines::evaluate(e.ois_spline.points, u)) {
        row.ois_x = static_cast<float>((*ois)[0] * hx);
        row.ois_y = static_cast<float>((*ois)[1] * hy);
    }
    return row;
}

// The focal-plane and mesh corrections of one frame, read from its mesh list; each step
// is skipped when the list is too short for it.
Vec2f undo_mesh(Vec2f point, std::span<const double> m, double video_w, double video_h) {
    namespace mi = mesh_index;
    if (m.size() < mi::kHeaderSize) return point;
    const double origin_x = m[mi::kCropOriginX];
    const double origin_y = m[mi::kCropOriginY];
    const double crop_w = m[mi::kCropWidth];
    const double crop_h = m[mi::kCropHeight];
    const auto to_mesh = [&](double x, double y) {
        return std::pair{origin_x + x / video_w * crop_w, origin_y + y / video_h * crop_h};
    };
    const auto from_mesh = [&](double x, double y) {
        return Vec2f{static_cast<float>((x - origin_x) / crop_w * video_w),
                     static_cast<float>((y - origin_y) / crop_h * video_h)};
    };

    const double control = m[mi::kControl];
    if (control > 0.0) {
        const std::size_t o = vbase::to_u64(control);
        if (o < m.size() && m[o] > 0.0 && mi::focal_plane_end(o) <= m.size()) {
            auto [x, y] = to_mesh(point.x, point.y);
            const double grid = m[mi::kMeshHeight] * 0.125;
            const auto band = static_cast<std::size_t>(
                std::clamp<std::int64_t>(vbase::to_i64(std::floor(y / grid)), 0, mi::kFocalPlaneBands - 1));
            const double delta = y - static_cast<double>(band) * grid;
            // The kernels subtract the slopes; going back adds them.
            x += m[mi::focal_plane_rate_x(o, band)] * delta;
            y += m[mi::focal_plane_rate_y(o, band)] * delta;
            for (std::size_t i = 0; i < band; ++i) {
                x += m[mi::focal_plane_rate_x(o, i)] * grid;
                y += m[mi::focal_plane_rate_y(o, i)] * grid;
            }
            point = from_mesh(x, y);
        }
    }
    if (control > mi::kMeshPresentAbove) {
        const auto [x, y] = to_mesh(point.x, point.y);
        if (const auto mapped = gyro_source::splines::interpolate_mesh(x, y, m[mi::kMeshWidth], m[mi::kMeshHeight], m)) {
            point = from_mesh(mapped->first, mapped->second);
        }
    }
    return point;
}

// The tangent of an angle whose sine is `sine`.
float tangent_of_sine(float sine) { return sine / std::sqrt(1.0f - sine * sine); }

// The sine of the angle whose tangent is `r`.
float sine_of_tangent(float r) { return r / std::sqrt(1.0f + r * r); }

// `u` (x/z, y/z of a ray) moved in along its own direction to the radius `limit` when it lies
// beyond it, as the render compares them: whether it did.
bool hold_to_radius(Vec2f& u, float limit) {
    if (!(limit > 0.0f) || !(u.x * u.x + u.y * u.y > limit * limit)) return false;
    const float scale = limit / std::sqrt(u.x * u.x + u.y * u.y);
    u = {u.x * scale, u.y * scale};
    return true;
}

}  // namespace

std::vector<Vec2f> undistort_points(std::span<const Vec2f> points, double timestamp_ms, std::size_t frame,
                                    const ComputeParams& params, double lens_correction_amount) {
    return undistort_outline(points, timestamp_ms, frame, params, lens_correction_amount).points;
}

ShownOutline undistort_outline(std::span<const Vec2f> points, double timestamp_ms, std::size_t frame,
                               const ComputeParams& params, double lens_correction_amount) {
    if (points.empty()) return {};
    using keyframes::KeyframeType;

    const double angle =
        params.keyframes.value_at_video_timestamp(KeyframeType::VideoRotation, timestamp_ms).value_or(params.video_rotation) *
        vbase::kDegToRad;
    const FrameLensParams lens = params.lens_params_at_timestamp(timestamp_ms, params.framebuffer_inverted);

    const double video_w = static_cast<double>(params.video_width);
    const double video_h = static_cast<double>(params.video_height);
    const double out_w = static_cast<double>(params.output_width);
    const double out_h = static_cast<double>(params.output_height);

    // The output camera: the input's focal lengths scaled by the output width, centred.
    const double output_stretch =
        params.lens.input_horizontal_stretch > kOutputStretchUnset ? params.lens.input_horizontal_stretch : 1.0;
    const double s = std::max(out_w, 1.0) / (video_w * output_stretch);
    vbase::Mat3 k_out = vbase::Mat3::Zero();
    k_out(0, 0) = lens.camera_matrix(0, 0) * s;
    k_out(1, 1) = lens.camera_matrix(1, 1) * s;
    k_out(0, 2) = out_w / 2.0;
    k_out(1, 2) = out_h / 2.0;
    k_out(2, 2) = 1.0;
    vbase::Mat3 rv = vbase::Mat3::Identity();
    rv(0, 0) = std::cos(angle);
    rv(0, 1) = std::sin(angle);
    rv(1, 0) = -std::sin(angle);
    rv(1, 1) = std::cos(angle);
    const vbase::Mat3 k_out_rv = k_out * rv;

    const ReadoutDirection direction = params.frame_readout_direction;
    const bool horizontal = is_horizontal(direction);
    const double readout_size = horizontal ? video_w : video_h;

    std::vector<Matrix> matrices;
    std::vector<StabiliserRow> stabiliser_rows;
    std::vector<double> mesh;
    {
        const auto gyro_guard = params.gyro->read();
        const gyro_source::GyroSource& gyro = *gyro_guard;
        const auto metadata_guard = gyro.file_metadata->read();
        const TelemetryFileMetadata& metadata = *metadata_guard;

        double t1 = timestamp_ms;
        if (frame < metadata.per_frame_time_offsets.size()) t1 += metadata.per_frame_time_offsets[frame];

        double readout = std::abs(params.frame_readout_time) * readout_ratio(metadata, vbase::ms_to_key_rounded(timestamp_ms));
        if (direction == ReadoutDirection::BottomToTop || direction == ReadoutDirection::RightToLeft) readout = -readout;

        const vbase::Quat correction =
            gyro.quat_at_timestamp(gyro.smoothed_quaternions, t1) * vbase::conj(gyro.quat_at_timestamp(gyro.quaternions, t1));
        const std::size_t rows = readout != 0.0 ? points.size() : 1;
        matrices.reserve(rows);
        for (std::size_t j = 0; j < rows; ++j) {
            double t = t1;
            if (rows > 1) {
                const double coordinate = horizontal ? points[j].x : points[j].y;
                t = t1 - readout / 2.0 + coordinate * readout / readout_size;
            }
            const vbase::Quat q = correction * gyro.quat_at_timestamp(gyro.quaternions, t);
            // The camera frame's y and z point the other way: conjugate by the half-turn about x.
            const vbase::Mat3 x = vbase::to_matrix(vbase::Quat{.x = q.x, .y = -q.y, .z = -q.z, .w = q.w});
            matrices.push_back(narrow(k_out_rv * x));
        }

        if (frame < metadata.camera_stab_data.size()) {
            const CameraStabData& e = metadata.camera_stab_data[frame];
            stabiliser_rows.reserve(rows);
            for (std::size_t j = 0; j < rows; ++j) {
                stabiliser_rows.push_back(stabiliser_row(e, rows > 1 ? points[j].y : 0.0, video_w, video_h));
            }
        }
        if (frame < metadata.mesh_correction.size()) mesh = metadata.mesh_correction[frame].first;
    }

    const auto refraction = static_cast<float>(
        params.keyframes.value_at_video_timestamp(KeyframeType::LightRefractionCoeff, timestamp_ms)
            .value_or(params.light_refraction_coefficient));
    const bool refracts = refraction > 0.0f && refraction != 1.0f;

    KernelParams block{};
    for (std::size_t i = 0; i < block.k.size(); ++i) block.k[i] = static_cast<float>(lens.distortion_coeffs[i]);
    block.width = vbase::saturating_cast<std::int32_t>(video_w);
    block.height = vbase::saturating_cast<std::int32_t>(video_h);
    block.output_width = vbase::saturating_cast<std::int32_t>(out_w);
    block.output_height = vbase::saturating_cast<std::int32_t>(out_h);
    if (params.digital_lens_params) {
        const std::vector<double>& d = *params.digital_lens_params;
        const std::array<float*, 4> slots = {&block.digital_lens_params.x, &block.digital_lens_params.y,
                                             &block.digital_lens_params.z, &block.digital_lens_params.w};
        for (std::size_t i = 0; i < std::min(d.size(), slots.size()); ++i) *slots[i] = static_cast<float>(d[i]);
    }
    block.light_refraction_coefficient = refraction;

    const double h_stretch = params.lens.input_horizontal_stretch;
    const double v_stretch = params.lens.input_vertical_stretch;
    const float sx = h_stretch > kPointStretchUnset ? static_cast<float>(h_stretch) : 1.0f;
    const float sy = v_stretch > kPointStretchUnset ? static_cast<float>(v_stretch) : 1.0f;
    const Vec2f c_out{static_cast<float>(out_w / 2.0) / sx, static_cast<float>(out_h / 2.0) / sy};
    const Vec2f c{static_cast<float>(lens.camera_matrix(0, 2)), static_cast<float>(lens.camera_matrix(1, 2))};
    const Vec2f f{static_cast<float>(lens.camera_matrix(0, 0)), static_cast<float>(lens.camera_matrix(1, 1))};
    const DistortionModel::Id model = params.distortion_model;
    const DistortionModel::Id digital = params.digital_lens;
    const bool has_digital_lens = digital != DistortionModel::NoDigitalLens;
    const auto amount = static_cast<float>(lens_correction_amount);
    // The render's radial limit, in the precision it compares in.
    const auto radial_limit = static_cast<float>(lens.radial_distortion_limit);
    const bool limited = radial_limit > 0.0f;

    dm::UndistortStats stats;
    ShownOutline outline;
    std::vector<Vec2f>& out = outline.points;
    out.reserve(points.size());
    outline.at_shown_edge.assign(points.size(), false);
    for (std::size_t j = 0; j < points.size(); ++j) {
        Vec2f p = points[j];
        if (h_stretch > kPointStretchUnset) p.x *= static_cast<float>(h_stretch);
        if (v_stretch > kPointStretchUnset) p.y *= static_cast<float>(v_stretch);

        if (has_digital_lens) {
            if (const auto undone = dm::undistort_point(digital, p.x, p.y, block, &stats)) p = *undone;
        }
        if (!mesh.empty()) p = undo_mesh(p, mesh, video_w, video_h);

        // With one readout row its terms hold for the whole frame, as in the kernels.
        if (!stabiliser_rows.empty()) {
            const StabiliserRow& row = stabiliser_rows[std::min(j, stabiliser_rows.size() - 1)];
            const float vx = p.x - c.x - row.ois_x + row.ibis_x;
            const float vy = p.y - c.y - row.ois_y + row.ibis_y;
            const float cos_a = std::cos(row.angle);
            const float sin_a = std::sin(row.angle);
            p = {cos_a * vx - sin_a * vy + c.x, sin_a * vx + cos_a * vy + c.y};
        }

        const auto ray = dm::undistort_ray(model, (p.x - c.x) / f.x, (p.y - c.y) / f.y, block, &stats);
        // A ray at or beyond a right angle to the lens axis (a circular fisheye's border); one
        // that is not finite there has no direction.
        const bool beyond_image_plane = ray && ray->z < 1.0f;
        const bool finite_ray = ray && std::isfinite(ray->x) && std::isfinite(ray->y) && std::isfinite(ray->z);
        if (!ray || (beyond_image_plane && !finite_ray)) {
            out.push_back({kUndistortFailed, kUndistortFailed});
            continue;
        }
        // Such a ray passes no flat port. Without any lens correction the view is the lens's own
        // picture, whose right angle to the view's axis lies inside the frame (the render folds
        // the picture back past it): a ray on the lens's right angle lands on that horizon
        // however little the view turns, and keeping it out would zoom in to the horizon's
        // circle for a crescent a few pixels wide. Such a ray limits no zoom there.
        if (beyond_image_plane && (refracts || (!limited && lens_correction_amount <= 0.0))) {
            out.push_back({kBeyondView, kBeyondView});
            continue;
        }
        const Matrix& m = matrices[j < matrices.size() ? j : 0];
        float x = 0.0f, y = 0.0f, w = 0.0f;
        if (beyond_image_plane && !limited) {
            // No render shows a ray at or past a right angle to the lens axis: what it shows
            // ends on that angle, where the ray in the same direction from the centre lies.
            const float across = std::sqrt(ray->x * ray->x + ray->y * ray->y);
            const float dx = ray->x / across;
            const float dy = ray->y / across;
            x = m[0] * dx + m[1] * dy;
            y = m[3] * dx + m[4] * dy;
            w = m[6] * dx + m[7] * dy;
            outline.at_shown_edge[j] = true;
        } else {
            Vec2f u{ray->x, ray->y};
            if (beyond_image_plane) {
                // Past a right angle, and so past the radial limit: onto it in the same direction.
                const float across = std::sqrt(u.x * u.x + u.y * u.y);
                u = {u.x / across * radial_limit, u.y / across * radial_limit};
                outline.at_shown_edge[j] = true;
            } else if (refracts) {
                const float r = std::sqrt(u.x * u.x + u.y * u.y);
                if (r != 0.0f) {
                    // Back through the port: the ray's angle inside the housing.
                    const float scale = tangent_of_sine(sine_of_tangent(r) / refraction) / r;
                    u = {u.x * scale, u.y * scale};
                }
            }
            // The render shows no ray past the profile's radial limit (of the ray outside the port).
            if (hold_to_radius(u, radial_limit)) outline.at_shown_edge[j] = true;
            x = m[0] * u.x + m[1] * u.y + m[2];
            y = m[3] * u.x + m[4] * u.y + m[5];
            w = m[6] * u.x + m[7] * u.y + m[8];
        }
        // Behind the output camera (or at its horizon) no view of it reaches the point; its
        // projection would land where the opposite ray does.
        if (finite_ray && w <= 0.0f) {
            out.push_back({kBeyondView, kBeyondView});
            continue;
        }
        const Vec2f q{x / w, y / w};
        if (lens_correction_amount >= 1.0) {
            out.push_back(q);
            continue;
        }

        // Put the distortion back and blend.
        const Vec2f v{(q.x - c_out.x) / f.x, (q.y - c_out.y) / f.y};
        float z = 1.0f;
        if (refracts) {
            const float r = std::sqrt(v.x * v.x + v.y * v.y);
            const float r_d = tangent_of_sine(sine_of_tangent(r) * refraction);
            if (r_d != 0.0f) z = r / r_d;
        }
        const Vec2f distorted = dm::distort_point(model, v.x, v.y, z, block);
        Vec2f d{distorted.x * f.x + c_out.x, distorted.y * f.y + c_out.y};
        if (has_digital_lens) {
            d = dm::distort_point(digital, d.x, d.y, 1.0f, block);
            const auto width = static_cast<float>(video_w);
            if (digital == DistortionModel::GoProSuperview || digital == DistortionModel::GoPro6Superview) {
                d.x = ((d.x / width - 0.5f) * kSuperviewWidthShare + 0.5f) * width;
            } else if (digital == DistortionModel::GoProHyperview) {
                d.x = ((d.x / width - 0.5f) * kHyperviewWidthShare + 0.5f) * width;
            }
        }
        out.push_back({d.x * (1.0f - amount) + q.x * amount, d.y * (1.0f - amount) + q.y * amount});
    }
    dm::log_undistort_stats(stats);
    return outline;
}

}  // namespace vantorix_core::stabilization
