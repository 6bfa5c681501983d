#pragma once
// What differs between the four pixel types of a frame: the constants of the parameter block
// and what each GPU back end is created with. Everything else runs the same steps.
#include "vantorix_core/gpu/backends.hpp"
#include "vantorix_core/stabilization/cpu_undistort/pixel_types.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

namespace vantorix_core::stabilization {

using cpu_undistort::RGBA16;
using cpu_undistort::RGBA8;
using cpu_undistort::RGBAf;
using cpu_undistort::RGBAf16;

template <typename Pixel>
struct PixelFormat;

template <>
struct PixelFormat<RGBAf> {
    static constexpr std::string_view kName = "RGBAf";
    static constexpr float kMaxPixelValue = 1.0f;
    static constexpr float kPixelValueLimit = std::numeric_limits<float>::max();
    static constexpr gpu::OpenClTypeTexts kOpenCl{"float4", "convert_float4", "float4", "convert_float4"};
    static constexpr gpu::WgpuCreationValues kWgpu{"f32", gpu::TextureFormat::Rgba32Float, false};
};

template <>
struct PixelFormat<RGBAf16> {
    static constexpr std::string_view kName = "RGBAf16";
    static constexpr float kMaxPixelValue = 1.0f;
    static constexpr float kPixelValueLimit = std::numeric_limits<float>::max();
    static constexpr gpu::OpenClTypeTexts kOpenCl{"half4", "convert_half4", "float4", "convert_half4_to_float4"};
    static constexpr gpu::WgpuCreationValues kWgpu{"f32", gpu::TextureFormat::Rgba16Float, false};
};

template <>
struct PixelFormat<RGBA8> {
    static constexpr std::string_view kName = "RGBA8";
    static constexpr float kMaxPixelValue = 255.0f;
    static constexpr float kPixelValueLimit = 255.0f;
    static constexpr gpu::OpenClTypeTexts kOpenCl{"uchar4", "convert_uchar4_sat", "float4", "convert_float4"};
    // The WebGPU back end reads 8-bit frames through a normalised texture: 0..1 there.
    static constexpr gpu::WgpuCreationValues kWgpu{"f32", gpu::TextureFormat::Rgba8Unorm, true};
};

template <>
struct PixelFormat<RGBA16> {
    static constexpr std::string_view kName = "RGBA16";
    static constexpr float kMaxPixelValue = 65535.0f;
    static constexpr float kPixelValueLimit = 65535.0f;
    static constexpr gpu::OpenClTypeTexts kOpenCl{"ushort4", "convert_ushort4_sat", "float4", "convert_float4"};
    static constexpr gpu::WgpuCreationValues kWgpu{"u32", gpu::TextureFormat::Rgba16Uint, false};
};

}  // namespace vantorix_core::stabilization
