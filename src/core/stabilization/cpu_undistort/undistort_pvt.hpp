#pragma once
// Inside of the frame entry: the stage selection and the frame runner that every
// specialisation of `undistort_frame` shares, open to the tests and the benchmark so that
// they can hold the vector stages to the scalar ones.
#include <cstdint>
#include <optional>
#include <span>

#include "vantorix_core/stabilization/cpu_undistort/row_loop_pvt.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

// Which stages a frame may use: the scalar reference only, the vector stages without the
// AVX-512 ones (so that a processor with AVX-512 can hold the AVX2 stages to the scalar ones
// too), or the fastest the processor runs.
enum class RowPaths : std::uint8_t { Scalar, Avx2, Fastest };

// The scalar mapping stage for the models (digital lens kNoDigitalLens for none).
BlockMapper scalar_block_mapper(DistortionModel::Id lens, DistortionModel::Id digital, bool with_jacobian);

// Whether the processor runs the AVX2 stages, and the AVX-512 ones (detected once).
bool cpu_has_avx2();
bool cpu_has_avx512();

// A vector stage for the frame among those `paths` allows, or null where there is none for
// its models, settings or processor. The vector mapping stage gives the same positions as the
// scalar one (see simd_avx2.cpp for the one stated difference); the vector sampling stage the
// same bytes.
BlockMapper vector_block_mapper(const MappingFrame& frame, DistortionModel::Id lens, DistortionModel::Id digital,
                                bool with_jacobian, RowPaths paths = RowPaths::Fastest);
template <typename Pixel, SamplingFamily Family>
BlockSampler vector_block_sampler(const SampleFrame& frame, RowPaths paths = RowPaths::Fastest);

// The line finder that goes with the mapping stage `mapper` chosen for the frame, or null: the
// frame has one matrix, or the stage finds each pixel's line itself.
LineFinder vector_line_finder(const MappingFrame& frame, DistortionModel::Id lens, BlockMapper mapper);

// Where the first output pixel (in rows spread over the worker pool) whose mapping lands in
// the source rectangle maps to, in the source's pixels; none when no pixel's does. The
// mapping is taken before the edge rule, which repeats or mirrors the border into pixels that
// show none of the source; the margin mode's frame pixels stand in the source rectangle as
// it maps them. The frame's own pixels are visited, as the row loop visits those of a buffer
// of the output's size.
std::optional<Vec2f> first_pixel_in_source(const KernelParams& params, std::span<const MatrixRow> matrices,
                                           DistortionModel::Id lens_model, DistortionModel::Id digital_lens,
                                           std::span<const double> mesh, RowPaths paths);

// Everything of a frame that does not depend on the pixel type or sampler.
struct FrameRequest {
    const gpu::FrameBuffers* buffers = nullptr;
    const KernelParams* params = nullptr;
    DistortionModel::Id lens_model = DistortionModel::OpenCVFisheye;
    std::optional<DistortionModel::Id> digital_lens;
    std::span<const MatrixRow> matrices;
    std::span<const float> mesh_data;
};

struct FrameStages {
    std::int32_t pixel_size = 0;
    bool with_jacobian = false;
    BlockSampler scalar_sampler = nullptr;
    BlockSampler vector_sampler = nullptr;  // may be null
    // The background pixel in the pixel type, for the fill path.
    std::array<std::uint8_t, 16> background_pixel{};
};

bool run_frame(const FrameRequest& request, RowPaths paths,
               FrameStages (*stages)(const FrameConstants&, const SampleFrame&, RowPaths));

template <typename Pixel, SamplingFamily Family>
FrameStages stages_for(const FrameConstants& constants, const SampleFrame& sample_frame, RowPaths paths) {
    FrameStages stages;
    stages.pixel_size = Pixel::kBytesPerPixel;
    stages.with_jacobian = Family == SamplingFamily::Ewa;
    stages.scalar_sampler = &sample_block<Pixel, Family>;
    stages.vector_sampler = paths == RowPaths::Scalar ? nullptr : vector_block_sampler<Pixel, Family>(sample_frame, paths);
    store_pixel<Pixel>(stages.background_pixel.data(), constants.background);
    return stages;
}

template <typename Pixel, SamplingFamily Family>
bool undistort_frame_with(RowPaths paths, const gpu::FrameBuffers& buffers, const KernelParams& params,
                          DistortionModel::Id lens_model, std::optional<DistortionModel::Id> digital_lens,
                          std::span<const MatrixRow> matrices, std::span<const float> mesh_data) {
    const FrameRequest request{&buffers, &params, lens_model, digital_lens, matrices, mesh_data};
    return run_frame(request, paths, &stages_for<Pixel, Family>);
}

}  // namespace vantorix_core::stabilization::cpu_undistort
