/*
 * Gathers what stays constant over a frame when output positions are mapped to the source, and
 * maps single positions or probes a whole view with it. MappingFrame::prepare turns the kernel
 * params, matrices and mesh list into ready floats and switches, and with_models then turns the
 * run-time lens ids into template arguments for the mapping code. A prepared frame only borrows:
 * it points at the params and views the matrices and the mesh, so all three must outlive it.
 */
#include "vantorix_core/stabilization/cpu_undistort/mapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"
#include "vbase/numeric.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

namespace {

// π/180 in single precision, as the GPU kernels carry it.
constexpr float kDegToRadF = 0.017453292f;

}  // namespace

// The control entry has two roles: above kMeshPresentAbove it announces a mesh, and any positive
// value is also the index of the focal plane block. An empty list, or a NaN control, leaves both
// parts off.
MeshView MeshView::read(std::span<const double> mesh) {
    MeshView view;
    view.data = mesh;
    if (mesh.empty()) return view;
    const double control = mesh[mesh_index::kControl];
    view.mesh = control > mesh_index::kMeshPresentAbove;
    if (control > 0.0) {
        // A control of 9.0 gives block 9, which needs at least ten entries for its switch to be
        // readable.
        view.block = static_cast<std::size_t>(vbase::to_u64(control));
        if (view.block >= mesh.size()) {
            view.unreadable = true;  // the block's own switch is past the end
        } else {
            view.focal_plane = mesh[view.block] > 0.0;
        }
    }
    // The header is demanded only when one of the parts is on, so a short list that switches on
    // neither is still readable.
    const bool needs_header = view.mesh || view.focal_plane;
    if (needs_header && mesh.size() < mesh_index::kHeaderSize) view.unreadable = true;
    if (view.focal_plane && mesh.size() < mesh_index::focal_plane_end(view.block)) view.unreadable = true;
    if (view.unreadable) {
        // Both parts go off together, even if only one was cut short, and the header fields keep
        // their defaults. The unreadable flag stays set, which tells this case from a list that
        // has no mesh.
        view.mesh = view.focal_plane = false;
        return view;
    }
    if (needs_header) {
        view.crop_x0 = static_cast<float>(mesh[mesh_index::kCropOriginX]);
        view.crop_y0 = static_cast<float>(mesh[mesh_index::kCropOriginY]);
        view.crop_x1 = view.crop_x0 + static_cast<float>(mesh[mesh_index::kCropWidth]);
        view.crop_y1 = view.crop_y0 + static_cast<float>(mesh[mesh_index::kCropHeight]);
        view.mesh_width = mesh[mesh_index::kMeshWidth];
        view.mesh_height = mesh[mesh_index::kMeshHeight];
        view.stripe_height = view.mesh_height * 0.125;
    }
    return view;
}

// The focal length shrinks with a wider field of view and grows with the correction amount. With
// f.x = 1000, fov = 2 and an amount of 0.5 it is 1000 / 2 / 0.5 = 1000; at an amount of 1 the
// floor replaces a division by zero.
Vec2f output_focal_length(const KernelParams& params) {
    // fmax ignores a NaN difference and gives the floor.
    const float factor = std::fmax(1.0f - params.lens_correction_amount, 0.001f);
    return {params.f.x / params.fov / factor, params.f.y / params.fov / factor};
}

Vec2f output_centre(const KernelParams& params) {
    return {static_cast<float>(params.output_width) * 0.5f, static_cast<float>(params.output_height) * 0.5f};
}

// Meant for quarter turns: 1920x1080 at 90 degrees gives |0 - 1080| by |1920 + 0|, so 1080x1920.
// The rounding removes the small error that single-precision sine and cosine leave there.
Vec2f rotated_frame_size(const KernelParams& params) {
    const float w = static_cast<float>(params.width);
    const float h = static_cast<float>(params.height);
    if (params.input_rotation == 0.0f) return {w, h};
    const float theta = params.input_rotation * kDegToRadF;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    return {std::round(std::fabs(c * w - s * h)), std::round(std::fabs(s * w + c * h))};
}

MappingFrame MappingFrame::prepare(const KernelParams& params, std::span<const MatrixRow> matrices, float r_limit_sq,
                                   std::span<const double> mesh, Vec2f out_c, Vec2f out_f) {
    MappingFrame frame;
    frame.params = &params;
    frame.matrix_count = params.matrix_count;
    const std::size_t usable = params.matrix_count > 0 ? static_cast<std::size_t>(params.matrix_count) : 0;
    // The view is cut to the smaller of the stated count and the rows really passed, and is empty
    // for a negative count. matrix_count keeps the stated number, so the size of the view is the
    // bound for reading.
    frame.matrices = matrices.first(std::min(usable, matrices.size()));
    frame.r_limit_sq = r_limit_sq;
    frame.out_c = out_c;
    frame.out_f = out_f;
    frame.mesh = MeshView::read(mesh);

    const RectI& out = params.output_rect;
    frame.out_w = static_cast<float>(params.output_width);
    frame.out_h = static_cast<float>(params.output_height);
    frame.rect_x0 = static_cast<float>(out.x);
    frame.rect_y0 = static_cast<float>(out.y);
    // The rect's far ends as integer sums, widened so that no extreme rect overflows.
    frame.rect_dx = static_cast<float>(std::int64_t{out.x} + out.w) - frame.rect_x0;
    frame.rect_dy = static_cast<float>(std::int64_t{out.y} + out.h) - frame.rect_y0;

    frame.blend = params.lens_correction_amount < 1.0f;  // NaN skips it
    frame.amount = params.lens_correction_amount;
    frame.one_minus_amount = 1.0f - params.lens_correction_amount;
    // A coefficient of exactly 1 needs no refraction step; zero, negative and NaN values switch it
    // off as well.
    frame.refraction = params.light_refraction_coefficient != 1.0f && params.light_refraction_coefficient > 0.0f;

    frame.horizontal = (params.flags & kernel_flags::kHorizontalRollingShutter) != 0;
    // With a horizontal rolling shutter the lines are columns, so a 1920x1080 frame has a limit of
    // 1920 instead of 1080.
    frame.line_limit = frame.horizontal ? params.width : params.height;

    frame.width = static_cast<float>(params.width);
    frame.height = static_cast<float>(params.height);
    frame.rotate = params.input_rotation != 0.0f;
    if (frame.rotate) {
        const float theta = params.input_rotation * kDegToRadF;
        frame.cos_t = std::cos(theta);
        frame.sin_t = std::sin(theta);
    }
    // frame_w and frame_h are the size after the input rotation, whereas width and height above
    // stay unrotated; the two pairs differ after a quarter turn.
    const Vec2f size = rotated_frame_size(params);
    frame.frame_w = size.x;
    frame.frame_h = size.y;

    const RectI& src = params.source_rect;
    frame.src_x0 = static_cast<float>(src.x);
    frame.src_y0 = static_cast<float>(src.y);
    frame.src_dx = static_cast<float>(std::int64_t{src.x} + src.w) - frame.src_x0;
    frame.src_dy = static_cast<float>(std::int64_t{src.y} + src.h) - frame.src_y0;

    // A stretch that is zero, negative, NaN or at most 0.001 counts as not set.
    frame.stretch_x = params.input_horizontal_stretch > 0.001f;
    frame.stretch_y = params.input_vertical_stretch > 0.001f;
    frame.flipped = (params.flags & kernel_flags::kFramebufferInverted) != 0;
    return frame;
}

// A digital lens takes part only if one is given, its id really is a digital lens and the params
// flag is set. The entry points below pass their id through here before with_models sees it.
DistortionModel::Id effective_digital_lens(const KernelParams& params, std::optional<DistortionModel::Id> digital_lens) {
    if (!digital_lens || !DistortionModel::is_digital_lens(*digital_lens)) return kNoDigitalLens;
    if ((params.flags & kernel_flags::kHasDigitalLens) == 0) return kNoDigitalLens;
    return *digital_lens;
}

std::optional<Vec2f> undistort_coord(Vec2f position, const KernelParams& params, std::span<const MatrixRow> matrices,
                                     DistortionModel::Id lens_model, std::optional<DistortionModel::Id> digital_lens,
                                     float r_limit_sq, std::span<const double> mesh, Vec2f out_c, Vec2f out_f) {
    // The frame is prepared anew on each call, which suits single positions; a loop over many
    // should prepare it once.
    const MappingFrame frame = MappingFrame::prepare(params, matrices, r_limit_sq, mesh, out_c, out_f);
    UndistortStats stats;
    const auto result = with_models(lens_model, effective_digital_lens(params, digital_lens), [&](auto lens, auto digital) {
        return undistort_coord_as<decltype(lens)::value, decltype(digital)::value>(position, frame, &stats);
    });
    // The counts of this one mapping are logged after it has finished.
    distortion_models::log_undistort_stats(stats);
    return result;
}

// Tells whether a view shows a picture, less than a pixel's extent of it, or nothing. It maps a
// coarse grid first and searches every pixel only if no cell lands in the source.
SourceView shows_source(const KernelParams& params, std::span<const MatrixRow> matrices, DistortionModel::Id lens_model,
                        std::optional<DistortionModel::Id> digital_lens, std::span<const float> mesh_data, int grid) {
    // This also keeps a grid of zero from reaching the divisions below.
    if ((params.flags & kernel_flags::kFillWithBackground) != 0 || grid <= 0) return SourceView::None;
    // The frame views this widened copy, so it has to live until the function returns.
    const std::vector<double> mesh(mesh_data.begin(), mesh_data.end());
    const MappingFrame frame = MappingFrame::prepare(params, matrices, params.r_limit * params.r_limit, mesh,
                                                     output_centre(params), output_focal_length(params));
    // The source in the unfolded positions' pixels: the frame's for the margin mode, which
    // maps into the source rectangle itself, the source rectangle's otherwise.
    const bool margin = params.background_mode == static_cast<std::int32_t>(BackgroundMode::MarginWithFeather);
    const float x0 = margin ? 0.0f : frame.src_x0, y0 = margin ? 0.0f : frame.src_y0;
    const float x1 = x0 + (margin ? frame.frame_w : frame.src_dx), y1 = y0 + (margin ? frame.frame_h : frame.src_dy);
    // The far edges are excluded, and a NaN coordinate fails the comparisons.
    const auto in_source = [&](Vec2f p) { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; };
    return with_models(lens_model, effective_digital_lens(params, digital_lens), [&](auto lens, auto digital) {
        constexpr auto kLens = decltype(lens)::value;
        constexpr auto kDigital = decltype(digital)::value;
        // Only the unfolded position matters here, so the mapped result is dropped. It stays empty
        // if the mapping writes none.
        const auto unfolded_at = [&](Vec2f position) {
            std::optional<Vec2f> unfolded;
            (void)undistort_rect_position_as<kLens, kDigital, true>(output_rect_position(position, frame), frame,
                                                                      nullptr, &unfolded);
            return unfolded;
        };
        bool inside = false;
        // The span of the finite positions, in the source's pixels.
        Vec2f low{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
        // The bounds start inverted, so the first position sets both ends.
        Vec2f high{-low.x, -low.y};
        const auto spread_to = [&](Vec2f p) {
            low = {std::min(low.x, p.x), std::min(low.y, p.y)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y)};
        };
        for (int j = 0; j < grid; ++j) {
            for (int i = 0; i < grid; ++i) {
                // Pixel centres of the grid's cells over the output rectangle, in buffer pixels.
                const Vec2f position{std::floor(frame.rect_x0 + (static_cast<float>(i) + 0.5f) * frame.rect_dx /
                                                                   static_cast<float>(grid)),
                                     std::floor(frame.rect_y0 + (static_cast<float>(j) + 0.5f) * frame.rect_dy /
                                                                   static_cast<float>(grid))};
                const std::optional<Vec2f> unfolded = unfolded_at(position);
                if (!unfolded) continue;
                inside = inside || in_source(*unfolded);
                // Positions outside the source widen the span too: it measures the whole view, not
                // just the part that hits the input.
                spread_to(*unfolded);
            }
        }
        if (!inside) {
            // The cells miss a strip of picture narrower than they are (a view turned nearly
            // away from the input): every pixel of the output frame is mapped, until one lands
            // in the source.
            if (const std::optional<Vec2f> found =
                    first_pixel_in_source(params, matrices, kLens, kDigital, mesh, RowPaths::Fastest)) {
                // The found pixel joins whatever the grid has spread. If no cell had a position,
                // the span is this single point, its extent is 0 and the answer is UnderAPixel.
                inside = true;
                spread_to(*found);
            }
        }
        if (!inside) return SourceView::None;
        // A view within one source pixel in either direction takes the colours of a point or a
        // line of the input: no picture.
        constexpr float kLeastSpan = 1.0f;  // source pixels
        // Both directions must reach the limit: a span of 400 by 0.5 pixels is still UnderAPixel.
        const bool spread = high.x - low.x >= kLeastSpan && high.y - low.y >= kLeastSpan;
        return spread ? SourceView::Picture : SourceView::UnderAPixel;
    });
}

std::optional<Vec2f> rotate_and_distort(Vec2f position, std::int64_t row, const KernelParams& params,
                                        std::span<const MatrixRow> matrices, DistortionModel::Id lens_model,
                                        std::optional<DistortionModel::Id> digital_lens, float r_limit_sq,
                                        std::span<const double> mesh) {
    // The caller supplies the row, and the output centre and focal length are left at their
    // defaults, so this stage must not depend on them.
    const MappingFrame frame = MappingFrame::prepare(params, matrices, r_limit_sq, mesh, {}, {});
    return with_models(lens_model, effective_digital_lens(params, digital_lens), [&](auto lens, auto digital) {
        return rotate_and_distort_as<decltype(lens)::value, decltype(digital)::value>(position, row, frame);
    });
}

}  // namespace vantorix_core::stabilization::cpu_undistort
