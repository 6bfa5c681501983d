#include "vantorix_core/stabilization/frame_transform.hpp"

#include "vantorix_core/gyro_source/splines.hpp"
#include "vbase/numeric.hpp"
#include "vbase/pool.hpp"

#include <Eigen/SVD>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace vantorix_core::stabilization {

namespace {

using keyframes::KeyframeType;

// Singular values at or below this count as 0 in the pseudo-inverse.
constexpr double kSingularValueFloor = 1e-6;
// The smallest field-of-view scale before the size ratio, so the output camera never has an
// infinite focal length.
constexpr double kMinFovScale = 0.001;
// The stretch factor of the lens profile counts as set above this.
constexpr double kStretchUnset = 0.01;
// The stabiliser splines give their angle in thousandths of a degree.
constexpr double kStabAngleUnitsPerDegree = 1000.0;
// Rows per task of the worker pool: a row costs about a microsecond.
constexpr std::size_t kRowsPerTask = 64;

// R(q) by the component formula, which does not assume a unit quaternion.
vbase::Mat3 rotation_matrix(const vbase::Quat& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    vbase::Mat3 r;
    r << w * w + x * x - y * y - z * z, 2.0 * (x * y - w * z), 2.0 * (x * z + w * y),  //
        2.0 * (x * y + w * z), w * w - x * x + y * y - z * z, 2.0 * (y * z - w * x),    //
        2.0 * (x * z - w * y), 2.0 * (y * z + w * x), w * w - x * x - y * y + z * z;
    return r;
}

// A matrix as the list of its three columns.
std::string columns_text(const vbase::Mat3& m) {
    return fmt::format("[[{}, {}, {}], [{}, {}, {}], [{}, {}, {}]]", m(0, 0), m(1, 0), m(2, 0), m(0, 1), m(1, 1),
                       m(2, 1), m(0, 2), m(1, 2), m(2, 2));
}

std::optional<double> value_at(const ComputeParams& params, KeyframeType kind, double t) {
    return params.keyframes.value_at_video_timestamp(kind, t);
}

void fill_stabiliser_terms(const RowMatrixInputs& in, std::uint64_t row, MatrixRow& out) {
    const CameraStabData& e = *in.stab;
    double p = static_cast<double>(e.crop_area[1]) +
               static_cast<double>(e.crop_area[3]) * static_cast<double>(row) / in.video_height;
    if (in.framebuffer_inverted) p = static_cast<double>(e.sensor_size.second) - p;
    const double x = e.offset + p;
    if (const auto ibis = gyro_source::splines::evaluate(e.ibis_spline.points, x)) {
        out[matrix_slot::kShiftSubtractX] = static_cast<float>((*ibis)[0] * in.sx);
        out[matrix_slot::kShiftSubtractY] = static_cast<float>((*ibis)[1] * in.sy);
        double angle = (*ibis)[2] / kStabAngleUnitsPerDegree * std::numbers::pi / 180.0;
        if (in.framebuffer_inverted) angle = -angle;
        out[matrix_slot::kRotationAngle] = static_cast<float>(angle);
    }
    if (const auto ois = gyro_source::splines::evaluate(e.ois_spline.points, x)) {
        out[matrix_slot::kShiftAddX] = static_cast<float>((*ois)[0] * in.sx);
        out[matrix_slot::kShiftAddY] = static_cast<float>((*ois)[1] * in.sy);
    }
}

}  // namespace

std::optional<vbase::Mat3> pseudo_inverse(const vbase::Mat3& m) {
    if (!m.allFinite()) return std::nullopt;
    const Eigen::JacobiSVD<vbase::Mat3> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const vbase::Vec3& sigma = svd.singularValues();
    vbase::Vec3 inverse_sigma;
    for (int i = 0; i < 3; ++i) inverse_sigma[i] = sigma[i] > kSingularValueFloor ? 1.0 / sigma[i] : 0.0;
    vbase::Mat3 out = svd.matrixV() * inverse_sigma.asDiagonal() * svd.matrixU().transpose();
    if (!out.allFinite()) return std::nullopt;
    return out;
}

MatrixRow row_matrix(const RowMatrixInputs& in, std::uint64_t row, std::string* failure) {
    const double ti = in.readout != 0.0 ? in.t0 + static_cast<double>(row) * in.interval : in.t0;
    // The smoothed orientation composed with the camera's own turn from the frame time to
    // the row's readout time; a row read exactly at the frame time gets qs itself.
    const vbase::Quat q = in.qs * in.qc * in.gyro->quat_at_timestamp(in.gyro->quaternions, ti);
    const vbase::Mat3 c = in.rz * rotation_matrix(q);

    // The image's y and z axes point the other way from the orientation's: F = S·C·S with
    // S = diag(1, -1, -1), or diag(1, 1, -1) for frames stored bottom row first.
    const vbase::Vec3 s = in.framebuffer_inverted ? vbase::Vec3(1.0, 1.0, -1.0) : vbase::Vec3(1.0, -1.0, -1.0);
    const vbase::Mat3 f = s.asDiagonal() * c * s.asDiagonal();
    const vbase::Mat3 g = in.k_out * f;

    MatrixRow out{};
    if (const auto m = pseudo_inverse(g)) {
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) out[matrix_slot::kMatrix + 3 * r + col] = static_cast<float>((*m)(r, col));
        }
    } else if (failure) {
        *failure = fmt::format("Failed to multiply matrices: {} * {}: {}", columns_text(in.k_out), columns_text(f),
                               "the matrix has entries that are not finite");
    }
    if (in.stab) fill_stabiliser_terms(in, row, out);
    return out;
}

std::string FrameTransform::fault() const {
    if (!failure.empty()) return failure;
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        if (!std::all_of(matrices[i].begin(), matrices[i].end(), [](float v) { return std::isfinite(v); })) {
            return fmt::format("row {} of the frame's matrices is not finite in single precision", i);
        }
    }
    return {};
}

FrameTransform FrameTransform::at_timestamp(const ComputeParams& params, double t, std::uint64_t frame) {
    // 1. Keyframed values at t.
    const double rot = value_at(params, KeyframeType::VideoRotation, t).value_or(params.video_rotation);
    const double margin = value_at(params, KeyframeType::BackgroundMargin, t).value_or(params.background_margin);
    const double feather =
        value_at(params, KeyframeType::BackgroundFeather, t).value_or(params.background_margin_feather);
    const double lca = value_at(params, KeyframeType::LensCorrectionStrength, t).value_or(params.lens_correction_amount);
    const double zx = value_at(params, KeyframeType::ZoomingCenterX, t).value_or(params.adaptive_zoom_center_offset.first);
    const double zy = value_at(params, KeyframeType::ZoomingCenterY, t).value_or(params.adaptive_zoom_center_offset.second);
    const double refr =
        value_at(params, KeyframeType::LightRefractionCoeff, t).value_or(params.light_refraction_coefficient);
    const double fv = value_at(params, KeyframeType::Fov, t).value_or(params.fov);

    // 2. The lens at t (takes the gyro locks itself, before this function takes them).
    const FrameLensParams lp = params.lens_params_at_timestamp(t, false);
    const double fx = lp.camera_matrix(0, 0);
    const double fy = lp.camera_matrix(1, 1);

    // 3. Field of view.
    const double video_w = static_cast<double>(params.video_width);
    const double video_h = static_cast<double>(params.video_height);
    const double ratio = video_w / static_cast<double>(params.output_width);
    const double z = params.frame_zoom(params.fovs, frame).value_or(1.0);
    const double overview = params.fov_overview ? 1.0 : 0.0;
    double f0 = ratio * std::max(z * fv, kMinFovScale);
    double f1 = ratio * std::max(z * (fv + overview), kMinFovScale);
    if (params.lens.optimal_fov) {
        if (!params.fovs.empty()) {
            f0 /= *params.lens.optimal_fov;
        } else {
            f1 *= *params.lens.optimal_fov;
        }
    }

    // 4. The output camera.
    const double stretch = params.lens.input_horizontal_stretch;
    const double s = stretch > kStretchUnset ? 1.0 / stretch : 1.0;
    RowMatrixInputs in;
    in.k_out = lp.camera_matrix;
    in.k_out(0, 0) = fx * s / f1;
    in.k_out(1, 1) = s * fy / f1;
    in.k_out(0, 2) = static_cast<double>(params.output_width) / 2.0;
    in.k_out(1, 2) = static_cast<double>(params.output_height) / 2.0;
    in.framebuffer_inverted = params.framebuffer_inverted;
    in.video_height = video_h;

    FrameTransform out;
    std::int32_t rows = 1;
    {
        // 5. Both stay locked until every row is done.
        const auto gyro_guard = params.gyro->read();
        const gyro_source::GyroSource& gyro = *gyro_guard;
        const auto metadata_guard = gyro.file_metadata->read();
        const TelemetryFileMetadata& metadata = *metadata_guard;
        in.gyro = &gyro;

        // 6. Mesh data.
        if (frame < metadata.mesh_correction.size()) out.mesh_data = metadata.mesh_correction[frame].second;

        // 7. Readout.
        double a = 1.0;
        if (const auto entry = metadata.lens_params.find(vbase::ms_to_key_rounded(t)); entry != metadata.lens_params.end()) {
            const LensParams& l = entry->second;
            if (l.capture_area_size && l.sensor_size_px) {
                a = static_cast<double>(l.capture_area_size->second) / static_cast<double>(l.sensor_size_px->second);
            }
        }
        const ReadoutDirection direction = params.frame_readout_direction;
        double r = std::abs(params.frame_readout_time);
        if (!is_horizontal(direction) && params.framebuffer_inverted) r = -r;
        if (direction == ReadoutDirection::BottomToTop || direction == ReadoutDirection::RightToLeft) r = -r;
        in.readout = a * r;
        const std::uint64_t lines = is_horizontal(direction) ? params.video_width : params.video_height;
        in.interval = in.readout / static_cast<double>(lines);
        // A readout that is not a number has no rows to spread over.
        const bool rolling = in.readout != 0.0 && !std::isnan(in.readout);
        if (!rolling) in.readout = 0.0;
        rows = rolling ? vbase::saturating_cast<std::int32_t>(static_cast<double>(lines)) : 1;

        // 8. Frame times.
        double tf = t;
        if (frame < metadata.per_frame_time_offsets.size()) tf += metadata.per_frame_time_offsets[frame];
        in.t0 = tf - in.readout / 2.0;

        // 9. Stabiliser scales.
        if (frame < metadata.camera_stab_data.size()) {
            const CameraStabData& e = metadata.camera_stab_data[frame];
            in.stab = &e;
            in.sx = video_w / static_cast<double>(e.crop_area[2]) / static_cast<double>(e.pixel_pitch.first);
            in.sy = video_h / static_cast<double>(e.crop_area[3]) / static_cast<double>(e.pixel_pitch.second);
            if (params.framebuffer_inverted) in.sy = -in.sy;
        }

        // 10. Frame orientations and the rotation about the optical axis.
        in.qs = gyro.quat_at_timestamp(gyro.smoothed_quaternions, tf);
        in.qc = vbase::conj(gyro.quat_at_timestamp(gyro.quaternions, tf));
        if (const std::optional<double> beyond = gyro.beyond_motion_ms(tf)) {
            out.no_motion = fmt::format("it has no motion data: the nearest motion sample is {:.1f} ms from it", *beyond);
        }
        const double angle = rot * std::numbers::pi / 180.0;
        in.rz << std::cos(angle), -std::sin(angle), 0.0, std::sin(angle), std::cos(angle), 0.0, 0.0, 0.0, 1.0;

        // 11. Rows, while this thread holds the gyro locks (the pool's loops are isolated, so
        // the waiting thread never picks up an unrelated task that takes them again).
        out.matrices.resize(static_cast<std::size_t>(rows));
        std::once_flag kept;
        vbase::pool::parallel_for(
            out.matrices.size(),
            [&](std::size_t begin, std::size_t end) {
                std::string failure;
                for (std::size_t i = begin; i < end; ++i) {
                    out.matrices[i] = row_matrix(in, i, &failure);
                    // A matrix that fails fails on every row alike: one text per frame.
                    if (!failure.empty()) {
                        std::call_once(kept, [&] { out.failure = failure; });
                        failure.clear();
                    }
                }
            },
            kRowsPerTask);
    }

    // 12. The lens and background fields of the parameter block.
    KernelParams& k = out.kernel_params;
    k.matrix_count = rows;
    k.background_mode = params.background_mode;
    k.f = {static_cast<float>(fx), static_cast<float>(fy)};
    k.c = {static_cast<float>(lp.camera_matrix(0, 2)), static_cast<float>(lp.camera_matrix(1, 2))};
    for (std::size_t i = 0; i < k.k.size(); ++i) k.k[i] = static_cast<float>(lp.distortion_coeffs[i]);
    k.fov = static_cast<float>(f1);
    k.r_limit = static_cast<float>(lp.radial_distortion_limit);
    k.lens_correction_amount = static_cast<float>(lca);
    k.input_vertical_stretch = static_cast<float>(lp.input_vertical_stretch);
    k.input_horizontal_stretch = static_cast<float>(lp.input_horizontal_stretch);
    k.background_margin = static_cast<float>(margin);
    k.background_margin_feather = static_cast<float>(feather);
    const double zy_image = params.framebuffer_inverted ? -zy : zy;
    k.translation2d = {static_cast<float>(zx * video_w / f1), static_cast<float>(zy_image * video_h / f1)};
    // The block has four slots; a profile with more values keeps its first four.
    if (params.digital_lens_params) {
        const std::vector<double>& d = *params.digital_lens_params;
        float* slots[] = {&k.digital_lens_params.x, &k.digital_lens_params.y, &k.digital_lens_params.z,
                          &k.digital_lens_params.w};
        for (std::size_t i = 0; i < std::min<std::size_t>(d.size(), 4); ++i) *slots[i] = static_cast<float>(d[i]);
    }
    k.distortion_model = 1;
    k.digital_lens = 1;
    k.light_refraction_coefficient = static_cast<float>(refr);

    // 13.
    out.focal_length = lp.focal_length;
    out.fov = f0;
    out.minimal_fov = params.frame_zoom(params.minimal_fovs, frame).value_or(1.0);
    return out;
}

}  // namespace vantorix_core::stabilization
