#include "vantorix_core/stabilization/cpu_undistort/undistort.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase/pool.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

namespace {

constexpr const char* kLogTarget = "vantorix_core::stabilization::cpu_undistort";

// 219/255 and 224/255 rounded to 32-bit floats.
constexpr float kLumaRangeFactor = 0.85882354f;
constexpr float kChromaRangeFactor = 0.87843138f;

// What the rows of one frame share.
struct RowJob {
    std::span<std::uint8_t> output;
    std::size_t stride = 0;
    const MappingFrame* mapping = nullptr;
    const SampleFrame* sampling = nullptr;
    const FrameStages* stages = nullptr;
    bool fill = false;
    BlockMapper mapper = nullptr;
    BlockSampler sampler = nullptr;
    LineFinder line_finder = nullptr;  // null: the mapper finds the lines
    std::atomic<std::uint32_t>* negative_icdist = nullptr;
};

// Fill: every pixel of the output area becomes the background pixel; nothing is mapped.
void fill_row(const RowJob& job, std::uint8_t* row, std::int64_t pixels, float y) {
    const KernelParams& params = *job.mapping->params;
    const auto size = static_cast<std::size_t>(job.stages->pixel_size);
    for (std::int64_t x = 0; x < pixels; ++x) {
        const Vec2f rect = output_rect_position({static_cast<float>(x), y}, *job.mapping);
        if (!in_output_area(rect, params.output_width, params.output_height)) continue;
        std::memcpy(row + static_cast<std::size_t>(x) * size, job.stages->background_pixel.data(), size);
    }
}

// Rows [first, end) of the output buffer, each in increasing x. A row is `stride` bytes or
// what is left of the buffer; only its whole pixels are visited. Whole rows read the source
// along one slanted line after another, which the processor's prefetch follows better than
// tiles cut across the rows (tiles of 32 rows × 256 pixels took 5-8% longer on one thread).
void undistort_rows(const RowJob& job, std::size_t first, std::size_t end) {
    UndistortStats stats;
    const auto pixel_size = static_cast<std::size_t>(job.stages->pixel_size);
    MappedBlock block{};  // zeroed once, so that no lane is ever read uninitialised
    RowLines lines;
    for (std::size_t y = first; y < end; ++y) {
        std::uint8_t* row = job.output.data() + y * job.stride;
        const std::size_t length = std::min(job.stride, job.output.size() - y * job.stride);
        const auto pixels = static_cast<std::int64_t>(length / pixel_size);
        if (job.fill) {
            fill_row(job, row, pixels, static_cast<float>(y));
            continue;
        }
        block.y = static_cast<std::int64_t>(y);
        // Columns up to 2^24 are whole floats, which the finder's lists of columns rely on.
        block.lines = nullptr;
        if (job.line_finder != nullptr && pixels <= (std::int64_t{1} << 24)) {
            job.line_finder(*job.mapping, block.y, pixels, lines);
            block.lines = &lines;
        }
        for (std::int64_t x = 0; x < pixels; x += kBlockPixels) {
            block.x_first = x;
            block.count = static_cast<int>(std::min<std::int64_t>(kBlockPixels, pixels - x));
            job.mapper(*job.mapping, block, &stats);
            job.sampler(*job.sampling, block, row);
        }
    }
    if (stats.negative_icdist != 0) job.negative_icdist->fetch_add(stats.negative_icdist, std::memory_order_relaxed);
}

}  // namespace

FrameConstants frame_constants(const KernelParams& params) {
    FrameConstants constants;
    constants.background = {params.background.x * params.max_pixel_value, params.background.y * params.max_pixel_value,
                            params.background.z * params.max_pixel_value, params.background.w * params.max_pixel_value};
    constants.r_limit_sq = params.r_limit * params.r_limit;
    constants.out_c = output_centre(params);
    constants.out_f = output_focal_length(params);
    constants.fill = (params.flags & kernel_flags::kFillWithBackground) != 0;
    constants.fix_range = (params.flags & kernel_flags::kFixRange) != 0;
    constants.luma = params.plane_index == 0;
    return constants;
}

SampleFrame SampleFrame::prepare(std::span<const std::uint8_t> source, const KernelParams& params) {
    const FrameConstants constants = frame_constants(params);
    SampleFrame frame;
    frame.source = source;
    frame.params = &params;
    frame.background = constants.background;
    frame.fix_range = constants.fix_range;
    frame.range_factor = constants.luma ? kLumaRangeFactor : kChromaRangeFactor;
    frame.margin = params.background_mode == static_cast<std::int32_t>(BackgroundMode::MarginWithFeather);
    if (frame.margin) {
        frame.margin_wf = static_cast<float>(params.width) - 1.0f;
        frame.margin_hf = static_cast<float>(params.height) - 1.0f;
        frame.feather = std::fmax(params.background_margin_feather * frame.margin_hf, 0.0001f);
        frame.margin_pull = 1.0f - params.background_margin;
        const Vec2f size = rotated_frame_size(params);
        frame.margin_fs_x = size.x;
        frame.margin_fs_y = size.y;
        const RectI& src = params.source_rect;
        frame.src_x0 = static_cast<float>(src.x);
        frame.src_y0 = static_cast<float>(src.y);
        frame.src_dx = static_cast<float>(std::int64_t{src.x} + src.w) - frame.src_x0;
        frame.src_dy = static_cast<float>(std::int64_t{src.y} + src.h) - frame.src_y0;
    }
    return frame;
}

std::optional<Vec2f> first_pixel_in_source(const KernelParams& params, std::span<const MatrixRow> matrices,
                                           DistortionModel::Id lens_model, DistortionModel::Id digital_lens,
                                           std::span<const double> mesh, RowPaths paths) {
    // Without the edge rule, and with the margin mode's frame pixels in the source rectangle:
    // the mapping of the background mode that has neither.
    KernelParams plain = params;
    plain.background_mode = static_cast<std::int32_t>(BackgroundMode::SolidColor);
    const FrameConstants constants = frame_constants(plain);
    const MappingFrame frame =
        MappingFrame::prepare(plain, matrices, constants.r_limit_sq, mesh, constants.out_c, constants.out_f);
    const DistortionModel::Id digital = effective_digital_lens(plain, digital_lens);
    BlockMapper mapper = scalar_block_mapper(lens_model, digital, false);
    LineFinder line_finder = nullptr;
    if (paths != RowPaths::Scalar) {
        if (BlockMapper vector = vector_block_mapper(frame, lens_model, digital, false, paths)) {
            mapper = vector;
            line_finder = vector_line_finder(frame, lens_model, vector);
        }
    }
    const auto in_source = [&frame](float u, float v) {
        return u >= frame.src_x0 && u < frame.src_x0 + frame.src_dx && v >= frame.src_y0 && v < frame.src_y0 + frame.src_dy;
    };
    const std::int64_t columns = std::max<std::int32_t>(plain.output_width, 0);
    const std::size_t rows = static_cast<std::size_t>(std::max<std::int32_t>(plain.output_height, 0));
    std::atomic<bool> found{false};
    Vec2f first;  // written once, by the row that set `found`
    vbase::pool::parallel_for(rows, [&](std::size_t begin, std::size_t end) {
        MappedBlock block{};
        RowLines lines;
        for (std::size_t y = begin; y < end && !found.load(std::memory_order_relaxed); ++y) {
            block.y = static_cast<std::int64_t>(y);
            block.lines = nullptr;
            if (line_finder != nullptr && columns <= (std::int64_t{1} << 24)) {
                line_finder(frame, block.y, columns, lines);
                block.lines = &lines;
            }
            for (std::int64_t x = 0; x < columns; x += kBlockPixels) {
                block.x_first = x;
                block.count = static_cast<int>(std::min<std::int64_t>(kBlockPixels, columns - x));
                mapper(frame, block, nullptr);
                for (int i = 0; i < block.count; ++i) {
                    if (block.state[i] != PixelState::Mapped || !in_source(block.u[i], block.v[i])) continue;
                    if (!found.exchange(true, std::memory_order_relaxed)) first = {block.u[i], block.v[i]};
                    return;
                }
            }
        }
    });
    if (!found.load(std::memory_order_relaxed)) return std::nullopt;
    return first;
}

bool run_frame(const FrameRequest& request, RowPaths paths,
               FrameStages (*stages_of)(const FrameConstants&, const SampleFrame&, RowPaths)) {
    const gpu::FrameBuffers& buffers = *request.buffers;
    const KernelParams& params = *request.params;
    const auto* input = buffers.input.data.get_if<gpu::FrameBufferKind::Cpu>();
    const auto* output = buffers.output.data.get_if<gpu::FrameBufferKind::Cpu>();
    if (input == nullptr || output == nullptr) return false;

    const FrameConstants constants = frame_constants(params);
    const std::uint64_t stride = buffers.output.size.stride;
    if (stride == 0) {
        VLOG_ERROR(kLogTarget, "buffers.output_size: {}", buffers.output.size);
        return false;
    }

    // The mapping reads the mesh in 64-bit floats; this copy is the call's only allocation.
    const std::vector<double> mesh(request.mesh_data.begin(), request.mesh_data.end());

    const SampleFrame sampling = SampleFrame::prepare(input->buffer, params);
    const FrameStages stages = stages_of(constants, sampling, paths);
    VCHECK(params.bytes_per_pixel == stages.pixel_size, "bytes_per_pixel {} differs from the pixel type's size {}",
           params.bytes_per_pixel, stages.pixel_size);

    const MappingFrame mapping =
        MappingFrame::prepare(params, request.matrices, constants.r_limit_sq, mesh, constants.out_c, constants.out_f);
    const DistortionModel::Id digital = effective_digital_lens(params, request.digital_lens);

    RowJob job;
    job.output = output->buffer;
    job.stride = static_cast<std::size_t>(std::min<std::uint64_t>(stride, SIZE_MAX));
    job.mapping = &mapping;
    job.sampling = &sampling;
    job.stages = &stages;
    job.fill = constants.fill;
    if (!job.fill) {
        job.mapper = scalar_block_mapper(request.lens_model, digital, stages.with_jacobian);
        job.sampler = stages.scalar_sampler;
        if (paths != RowPaths::Scalar) {
            if (BlockMapper vector = vector_block_mapper(mapping, request.lens_model, digital, stages.with_jacobian, paths)) {
                job.mapper = vector;
                job.line_finder = vector_line_finder(mapping, request.lens_model, vector);
            }
            if (stages.vector_sampler != nullptr) job.sampler = stages.vector_sampler;
        }
    }
    std::atomic<std::uint32_t> negative_icdist{0};
    job.negative_icdist = &negative_icdist;

    const std::size_t rows = (job.output.size() + job.stride - 1) / job.stride;
    vbase::pool::parallel_for(rows, [&job](std::size_t first, std::size_t end) { undistort_rows(job, first, end); });
    distortion_models::log_undistort_stats(UndistortStats{negative_icdist.load()});
    return true;
}

template <typename Pixel, SamplingFamily Family>
bool undistort_frame(const gpu::FrameBuffers& buffers, const KernelParams& params, DistortionModel::Id lens_model,
                     std::optional<DistortionModel::Id> digital_lens, std::span<const MatrixRow> matrices,
                     std::span<const std::uint8_t> /*drawing: overlays are not drawn on the CPU*/,
                     std::span<const float> mesh_data) {
    return undistort_frame_with<Pixel, Family>(RowPaths::Fastest, buffers, params, lens_model, digital_lens, matrices,
                                               mesh_data);
}

#define VANTORIX_CPU_UNDISTORT_DEFINE(PIXEL)                                                          \
    template bool undistort_frame<PIXEL, SamplingFamily::Bilinear>(                                   \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id,                           \
        std::optional<DistortionModel::Id>, std::span<const MatrixRow>, std::span<const std::uint8_t>, \
        std::span<const float>);                                                                      \
    template bool undistort_frame<PIXEL, SamplingFamily::Bicubic>(                                    \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id,                           \
        std::optional<DistortionModel::Id>, std::span<const MatrixRow>, std::span<const std::uint8_t>, \
        std::span<const float>);                                                                      \
    template bool undistort_frame<PIXEL, SamplingFamily::Lanczos4>(                                   \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id,                           \
        std::optional<DistortionModel::Id>, std::span<const MatrixRow>, std::span<const std::uint8_t>, \
        std::span<const float>);                                                                      \
    template bool undistort_frame<PIXEL, SamplingFamily::Ewa>(                                        \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id,                           \
        std::optional<DistortionModel::Id>, std::span<const MatrixRow>, std::span<const std::uint8_t>, \
        std::span<const float>);
VANTORIX_CPU_UNDISTORT_DEFINE(RGBA8)
VANTORIX_CPU_UNDISTORT_DEFINE(RGBA16)
VANTORIX_CPU_UNDISTORT_DEFINE(RGBAf16)
VANTORIX_CPU_UNDISTORT_DEFINE(RGBAf)
#undef VANTORIX_CPU_UNDISTORT_DEFINE

}  // namespace vantorix_core::stabilization::cpu_undistort
