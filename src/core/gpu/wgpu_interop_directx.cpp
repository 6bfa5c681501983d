#include "vantorix_core/gpu/wgpu_interop_directx.hpp"

#include <fmt/format.h>

#include <utility>

namespace vantorix_core::gpu::interop {

namespace {

using F = WebGpuFormat;

// DXGI_FORMAT numbers with a WebGPU format of the same layout. The typeless 8-bit form reads
// as unorm.
constexpr std::pair<std::uint32_t, WebGpuFormat> kDxgiFormats[] = {
    {2, F::Rgba32Float},   {3, F::Rgba32Uint},     {4, F::Rgba32Sint},     {10, F::Rgba16Float},
    {11, F::Rgba16Unorm},  {12, F::Rgba16Uint},    {13, F::Rgba16Snorm},   {14, F::Rgba16Sint},
    {16, F::Rg32Float},    {17, F::Rg32Uint},      {18, F::Rg32Sint},      {20, F::Depth32FloatStencil8},
    {24, F::Rgb10a2Unorm}, {25, F::Rgb10a2Uint},   {26, F::Rg11b10Ufloat}, {27, F::Rgba8Unorm},
    {28, F::Rgba8Unorm},   {29, F::Rgba8UnormSrgb}, {30, F::Rgba8Uint},    {31, F::Rgba8Snorm},
    {32, F::Rgba8Sint},    {34, F::Rg16Float},     {35, F::Rg16Unorm},     {36, F::Rg16Uint},
    {37, F::Rg16Snorm},    {38, F::Rg16Sint},      {40, F::Depth32Float},  {41, F::R32Float},
    {42, F::R32Uint},      {43, F::R32Sint},       {49, F::Rg8Unorm},      {50, F::Rg8Uint},
    {51, F::Rg8Snorm},     {52, F::Rg8Sint},       {54, F::R16Float},      {56, F::R16Unorm},
    {57, F::R16Uint},      {58, F::R16Snorm},      {59, F::R16Sint},       {61, F::R8Unorm},
    {62, F::R8Uint},       {63, F::R8Snorm},       {64, F::R8Sint},        {67, F::Rgb9e5Ufloat},
    {71, F::Bc1RgbaUnorm}, {72, F::Bc1RgbaUnormSrgb}, {74, F::Bc2RgbaUnorm}, {75, F::Bc2RgbaUnormSrgb},
    {77, F::Bc3RgbaUnorm}, {78, F::Bc3RgbaUnormSrgb}, {80, F::Bc4RUnorm},   {81, F::Bc4RSnorm},
    {83, F::Bc5RgUnorm},   {84, F::Bc5RgSnorm},    {87, F::Bgra8Unorm},    {91, F::Bgra8UnormSrgb},
    {95, F::Bc6hRgbUfloat}, {96, F::Bc6hRgbFloat}, {98, F::Bc7RgbaUnorm},  {99, F::Bc7RgbaUnormSrgb},
};

}  // namespace

vbase::Result<WebGpuFormat, std::string> dxgi_format_to_wgpu(std::uint32_t dxgi_format) {
    for (const auto& [number, format] : kDxgiFormats) {
        if (number == dxgi_format) return format;
    }
    return vbase::err(fmt::format("Unsupported texture format: DXGI_FORMAT({})", dxgi_format));
}

}  // namespace vantorix_core::gpu::interop
