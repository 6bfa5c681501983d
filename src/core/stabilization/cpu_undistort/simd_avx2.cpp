#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

BlockMapper vector_block_mapper(const MappingFrame&, DistortionModel::Id, DistortionModel::Id, bool) { return nullptr; }

template <typename Pixel, SamplingFamily Family>
BlockSampler vector_block_sampler(const SampleFrame&) {
    return nullptr;
}

template BlockSampler vector_block_sampler<RGBA8, SamplingFamily::Bilinear>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBA8, SamplingFamily::Bicubic>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBA8, SamplingFamily::Lanczos4>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBA8, SamplingFamily::Ewa>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBA16, SamplingFamily::Bilinear>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBA16, SamplingFamily::Bicubic>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBA16, SamplingFamily::Lanczos4>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBA16, SamplingFamily::Ewa>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf16, SamplingFamily::Bilinear>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf16, SamplingFamily::Bicubic>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf16, SamplingFamily::Lanczos4>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf16, SamplingFamily::Ewa>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf, SamplingFamily::Bilinear>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf, SamplingFamily::Bicubic>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf, SamplingFamily::Lanczos4>(const SampleFrame&);
template BlockSampler vector_block_sampler<RGBAf, SamplingFamily::Ewa>(const SampleFrame&);

}  // namespace vantorix_core::stabilization::cpu_undistort
