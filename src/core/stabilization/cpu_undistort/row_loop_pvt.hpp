#pragma once
// The row loop behind `undistort_frame`, in two stages per block of pixels of a row:
//
//   1. mapping: the output-area test and the output-to-input mapping (plus the Jacobian for
//      EWA) of every pixel of the block, into a `MappedBlock`; a template over the lens model
//      and the digital lens, chosen once per frame;
//   2. sampling: the sample (or margin blend) of every mapped pixel, the colour-range remap
//      and the store; a template over the pixel type and the sampling family.
//
// Each stage is one function pointer chosen per frame, called once per block, so the
// per-pixel loops make no run-time choice of model, pixel type or sampler. A vector stage can
// stand in for either one; the scalar stages are the reference it is held to.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantorix_core/stabilization/cpu_undistort/ewa.hpp"
#include "vantorix_core/stabilization/cpu_undistort/mapping.hpp"
#include "vantorix_core/stabilization/cpu_undistort/pixel_types.hpp"
#include "vantorix_core/stabilization/cpu_undistort/sampling.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

// Pixels per block: enough to amortise each stage's start on a block (a frame of 4K took 8%
// longer with 64, 3% with 128 on one thread), small enough that a block and the mapping
// stage's working arrays stay in the first-level cache beside the rows being read.
inline constexpr int kBlockPixels = 256;

enum class PixelState : std::uint8_t {
    Outside,     // not in the output area: left untouched
    Background,  // the mapping gives no position
    Mapped,      // a position (and, for EWA, a Jacobian)
};

// A row's lines and the finder's working space, kept from row to row.
struct RowLines {
    std::vector<std::int32_t> line;  // the matrix row by column, up to the row's pixels rounded up to 16
    // By group of the mapping stage's lanes (16 columns with AVX-512, 8 with AVX2), side by
    // side: the lowest row, and the span to the highest.
    std::vector<std::int32_t> bounds;
    // By sample of the finder, from two samples before the row: the coordinate there.
    std::vector<float> coordinate;
    // By segment of the finder: its rise to the next segment's first coordinate, its bend,
    // and how near its drawn coordinate may come to a half-integer and still be sure (half a
    // line less its margin).
    std::vector<float> rise, bend, within;
    std::vector<std::int32_t> unsure;  // the unsure columns
    // The groups that hold unsure columns, with those columns' lanes (bit l: lane l).
    struct UnsureGroup {
        std::int32_t group;
        std::uint32_t lanes;
    };
    std::vector<UnsureGroup> unsure_groups;
};

struct MappedBlock {
    std::int64_t y = 0;
    std::int64_t x_first = 0;
    int count = 0;
    // The row's lines, where a line finder found them ahead of its blocks (the vector mapping
    // stage reads them; the scalar one finds its own).
    const RowLines* lines = nullptr;
    alignas(64) PixelState state[kBlockPixels];
    alignas(64) float u[kBlockPixels];
    alignas(64) float v[kBlockPixels];
    Jacobian jacobian[kBlockPixels];  // EWA only
};

// Frame constants of the sampling stage.
struct SampleFrame {
    std::span<const std::uint8_t> source;
    const KernelParams* params = nullptr;
    Float4 background;  // `background` × `max_pixel_value`
    bool fix_range = false;
    float range_factor = 0.0f;  // 219/255 for the luma plane, else 224/255
    // Margin with feather (background mode 3).
    bool margin = false;
    float margin_wf = 0.0f, margin_hf = 0.0f, feather = 0.0f;
    float margin_pull = 0.0f;  // 1 - background_margin
    float margin_fs_x = 0.0f, margin_fs_y = 0.0f;
    float src_x0 = 0.0f, src_dx = 0.0f, src_y0 = 0.0f, src_dy = 0.0f;

    static SampleFrame prepare(std::span<const std::uint8_t> source, const KernelParams& params);
};

using BlockMapper = void (*)(const MappingFrame& frame, MappedBlock& block, UndistortStats* stats);

// Fills `lines` with the matrix row of every column of output row `y` (of `pixels` pixels),
// exactly as the mapping stage would choose them, and with the groups' spans of rows.
using LineFinder = void (*)(const MappingFrame& frame, std::int64_t y, std::int64_t pixels, RowLines& lines);
using BlockSampler = void (*)(const SampleFrame& frame, const MappedBlock& block, std::uint8_t* row);

// The output-area test of a pixel's output-rect position: p ≥ 0 and trunc(p) below the
// output size, per axis (trunc saturating at the 32-bit limits; NaN fails).
inline bool in_output_area(Vec2f p, std::int32_t output_width, std::int32_t output_height) {
    const auto below = [](float value, std::int32_t limit) {
        return value >= 0.0f && (value >= 2147483648.0f ? INT32_MAX : static_cast<std::int32_t>(value)) < limit;
    };
    return below(p.x, output_width) && below(p.y, output_height);
}

// Finite-difference step of the Jacobian, in output pixels.
inline constexpr float kJacobianStep = 0.01f;

// Where the mapping takes an output position, before the edge rule: the positions EWA's
// Jacobian is the difference of.
template <DistortionModel::Id Lens, DistortionModel::Id Digital>
std::optional<Vec2f> unfolded_coord_as(Vec2f position, const MappingFrame& frame) {
    std::optional<Vec2f> unfolded;
    (void)undistort_rect_position_as<Lens, Digital, true>(output_rect_position(position, frame), frame, nullptr, &unfolded);
    return unfolded;
}

// One column of the Jacobian: the change of the mapping along one output axis, from the
// positions before the edge rule, which clamps or folds them onto whole numbers (a Jacobian
// of 0, or of 100 where the rounding turns within the step). Next to an area without positions
// the forward neighbour may have none; the backward one stands in, and with neither the column
// is that of the identity, so that the footprint never spans the distance to a made-up point.
// The neighbours' inverses are not counted in the frame's statistics: a pixel counts once.
template <DistortionModel::Id Lens, DistortionModel::Id Digital>
Vec2f jacobian_column(Vec2f position, Vec2f step, Vec2f centre, Vec2f identity, const MappingFrame& frame) {
    const Vec2f ahead{position.x + step.x, position.y + step.y};
    if (const auto next = unfolded_coord_as<Lens, Digital>(ahead, frame)) {
        return {(next->x - centre.x) / kJacobianStep, (next->y - centre.y) / kJacobianStep};
    }
    const Vec2f behind{position.x - step.x, position.y - step.y};
    if (const auto previous = unfolded_coord_as<Lens, Digital>(behind, frame)) {
        return {(centre.x - previous->x) / kJacobianStep, (centre.y - previous->y) / kJacobianStep};
    }
    return identity;
}

template <DistortionModel::Id Lens, DistortionModel::Id Digital, bool WithJacobian>
void map_block(const MappingFrame& frame, MappedBlock& block, UndistortStats* stats) {
    const KernelParams& params = *frame.params;
    const float y = static_cast<float>(block.y);
    for (int i = 0; i < block.count; ++i) {
        const Vec2f position{static_cast<float>(block.x_first + i), y};
        const Vec2f rect = output_rect_position(position, frame);
        if (!in_output_area(rect, params.output_width, params.output_height)) {
            block.state[i] = PixelState::Outside;
            continue;
        }
        [[maybe_unused]] std::optional<Vec2f> centre;
        const auto uv = WithJacobian ? undistort_rect_position_as<Lens, Digital, true>(rect, frame, stats, &centre)
                                     : undistort_rect_position_as<Lens, Digital>(rect, frame, stats);
        if (!uv) {
            block.state[i] = PixelState::Background;
            continue;
        }
        block.state[i] = PixelState::Mapped;
        block.u[i] = uv->x;
        block.v[i] = uv->y;
        if constexpr (WithJacobian) {
            block.jacobian[i] = Jacobian::identity();
            if (centre) {
                const Vec2f dx = jacobian_column<Lens, Digital>(position, {kJacobianStep, 0.0f}, *centre, {1.0f, 0.0f}, frame);
                const Vec2f dy = jacobian_column<Lens, Digital>(position, {0.0f, kJacobianStep}, *centre, {0.0f, 1.0f}, frame);
                block.jacobian[i] = {dx.x, dy.x, dx.y, dy.y};
            }
        }
    }
}

// Limited-range remap: every channel × k, then 16 added to channels 0 and 1.
inline Float4 fix_colour_range(Float4 value, float k) {
    for (float& channel : value) channel = channel * k;
    value[0] = value[0] + 16.0f;
    value[1] = value[1] + 16.0f;
    return value;
}

template <typename Pixel, SamplingFamily Family>
Float4 sample_at(const SampleFrame& frame, Vec2f at, const Jacobian& jacobian) {
    if constexpr (Family == SamplingFamily::Ewa) {
        return sample_input_at<Pixel, Family>(at, jacobian, frame.source, *frame.params, frame.background);
    } else {
        return sample_input_at<Pixel, Family>(at, frame.source, *frame.params, frame.background);
    }
}

// Background mode 3: near the frame's edges the sample fades towards one taken from a point
// pulled in towards the centre. `uv` is in frame pixels; both points are mapped into the
// source rectangle here.
template <typename Pixel, SamplingFamily Family>
Float4 margin_sample(const SampleFrame& frame, Vec2f uv, const Jacobian& jacobian) {
    const KernelParams& params = *frame.params;
    const float w = static_cast<float>(params.width);
    const float h = static_cast<float>(params.height);
    float alpha = 1.0f;
    Vec2f pulled = uv;
    if (uv.x < frame.feather || uv.x > frame.margin_wf - frame.feather || uv.y < frame.feather ||
        uv.y > frame.margin_hf - frame.feather) {
        const float nearest = std::fmin(std::fmin(std::fmin(frame.margin_wf - uv.x, frame.margin_hf - uv.y), uv.x), uv.y);
        alpha = nearest / frame.feather;
        alpha = std::isnan(alpha) ? 1.0f : std::fmin(std::fmax(alpha, 0.0f), 1.0f);
        pulled = {((uv.x / w - 0.5f) * frame.margin_pull + 0.5f) * w, ((uv.y / h - 0.5f) * frame.margin_pull + 0.5f) * h};
    }
    const auto to_source = [&](Vec2f p) {
        return Vec2f{p.x * frame.src_dx / frame.margin_fs_x + frame.src_x0, p.y * frame.src_dy / frame.margin_fs_y + frame.src_y0};
    };
    const Float4 c1 = sample_at<Pixel, Family>(frame, to_source(uv), jacobian);
    const Float4 c2 = sample_at<Pixel, Family>(frame, to_source(pulled), jacobian);
    Float4 out;
    for (int i = 0; i < 4; ++i) out[i] = alpha * c1[i] + (1.0f - alpha) * c2[i];
    return out;
}

template <typename Pixel, SamplingFamily Family>
void sample_block(const SampleFrame& frame, const MappedBlock& block, std::uint8_t* row) {
    static constexpr Jacobian kUnused{};
    for (int i = 0; i < block.count; ++i) {
        if (block.state[i] == PixelState::Outside) continue;
        Float4 value = frame.background;
        if (block.state[i] == PixelState::Mapped) {
            const Vec2f uv{block.u[i], block.v[i]};
            const Jacobian& jacobian = Family == SamplingFamily::Ewa ? block.jacobian[i] : kUnused;
            value = frame.margin ? margin_sample<Pixel, Family>(frame, uv, jacobian)
                                 : sample_at<Pixel, Family>(frame, uv, jacobian);
        }
        if (frame.fix_range) value = fix_colour_range(value, frame.range_factor);
        store_pixel<Pixel>(row + (block.x_first + i) * Pixel::kBytesPerPixel, value);
    }
}

}  // namespace vantorix_core::stabilization::cpu_undistort
