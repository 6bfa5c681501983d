// The import's format tables: DXGI numbers to WebGPU formats, WebGPU formats to Vulkan
// formats checked against the enumerators of Vulkan's own header (at compile time) and, for
// the formats the machine's Vulkan device knows, against that device.
#include "vantorix_core/gpu/wgpu_interop.hpp"
#include "vantorix_core/gpu/wgpu_interop_directx.hpp"

#include <gtest/gtest.h>

#include "vulkan_probe.hpp"

#include <array>
#include <functional>
#include <vector>
#include <set>
#include <string>
#include <utility>

namespace {

using vantorix_core::gpu::interop::format_name;
using vantorix_core::gpu::interop::kWebGpuFormatCount;
using vantorix_core::gpu::interop::wgpu_format_to_vk;
using vantorix_core::gpu::interop::WebGpuFormat;
using F = WebGpuFormat;

// Pins down the format tables that the texture import relies on. A hand-written table pairs each
// WebGPU format with a Vulkan enumerator, and two constexpr checks run over it inside
// static_asserts, so a wrong or absent pair stops the build rather than a test. The runtime tests
// then cover the DXGI numbers, the format names (walking the same table) and the Vulkan devices of
// the machine. The device test gets one query function per physical device from a shared probe and
// is skipped when there are none.
struct VkRow {
    WebGpuFormat format;
    VkFormat vk;
};

// Written from Vulkan's enumerator names, one row per WebGPU format.
constexpr VkRow kVulkanRows[] = {
    {F::R8Unorm, VK_FORMAT_R8_UNORM}, {F::R8Snorm, VK_FORMAT_R8_SNORM}, {F::R8Uint, VK_FORMAT_R8_UINT},
    {F::R8Sint, VK_FORMAT_R8_SINT}, {F::R16Uint, VK_FORMAT_R16_UINT}, {F::R16Sint, VK_FORMAT_R16_SINT},
    {F::R16Unorm, VK_FORMAT_R16_UNORM}, {F::R16Snorm, VK_FORMAT_R16_SNORM}, {F::R16Float, VK_FORMAT_R16_SFLOAT},
    {F::Rg8Unorm, VK_FORMAT_R8G8_UNORM}, {F::Rg8Snorm, VK_FORMAT_R8G8_SNORM}, {F::Rg8Uint, VK_FORMAT_R8G8_UINT},
    {F::Rg8Sint, VK_FORMAT_R8G8_SINT}, {F::R32Uint, VK_FORMAT_R32_UINT}, {F::R32Sint, VK_FORMAT_R32_SINT},
    {F::R32Float, VK_FORMAT_R32_SFLOAT}, {F::Rg16Uint, VK_FORMAT_R16G16_UINT}, {F::Rg16Sint, VK_FORMAT_R16G16_SINT},
    {F::Rg16Unorm, VK_FORMAT_R16G16_UNORM}, {F::Rg16Snorm, VK_FORMAT_R16G16_SNORM},
    {F::Rg16Float, VK_FORMAT_R16G16_SFLOAT}, {F::Rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM},
    {F::Rgba8UnormSrgb, VK_FORMAT_R8G8B8A8_SRGB}, {F::Rgba8Snorm, VK_FORMAT_R8G8B8A8_SNORM},
    {F::Rgba8Uint, VK_FORMAT_R8G8B8A8_UINT}, {F::Rgba8Sint, VK_FORMAT_R8G8B8A8_SINT},
    {F::Bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM}, {F::Bgra8UnormSrgb, VK_FORMAT_B8G8R8A8_SRGB},
    {F::Rgb9e5Ufloat, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32}, {F::Rgb10a2Uint, VK_FORMAT_A2B10G10R10_UINT_PACK32},
    {F::Rgb10a2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32}, {F::Rg11b10Ufloat, VK_FORMAT_B10G11R11_UFLOAT_PACK32},
    {F::R64Uint, VK_FORMAT_R64_UINT}, {F::Rg32Uint, VK_FORMAT_R32G32_UINT}, {F::Rg32Sint, VK_FORMAT_R32G32_SINT},
    {F::Rg32Float, VK_FORMAT_R32G32_SFLOAT}, {F::Rgba16Uint, VK_FORMAT_R16G16B16A16_UINT},
    {F::Rgba16Sint, VK_FORMAT_R16G16B16A16_SINT}, {F::Rgba16Unorm, VK_FORMAT_R16G16B16A16_UNORM},
    {F::Rgba16Snorm, VK_FORMAT_R16G16B16A16_SNORM}, {F::Rgba16Float, VK_FORMAT_R16G16B16A16_SFLOAT},
    {F::Rgba32Uint, VK_FORMAT_R32G32B32A32_UINT}, {F::Rgba32Sint, VK_FORMAT_R32G32B32A32_SINT},
    {F::Rgba32Float, VK_FORMAT_R32G32B32A32_SFLOAT}, {F::Stencil8, VK_FORMAT_S8_UINT},
    {F::Depth16Unorm, VK_FORMAT_D16_UNORM}, {F::Depth24Plus, VK_FORMAT_D32_SFLOAT},
    {F::Depth24PlusStencil8, VK_FORMAT_D24_UNORM_S8_UINT}, {F::Depth32Float, VK_FORMAT_D32_SFLOAT},
    {F::Depth32FloatStencil8, VK_FORMAT_D32_SFLOAT_S8_UINT}, {F::Nv12, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM},
    {F::Bc1RgbaUnorm, VK_FORMAT_BC1_RGBA_UNORM_BLOCK}, {F::Bc1RgbaUnormSrgb, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
    {F::Bc2RgbaUnorm, VK_FORMAT_BC2_UNORM_BLOCK}, {F::Bc2RgbaUnormSrgb, VK_FORMAT_BC2_SRGB_BLOCK},
    {F::Bc3RgbaUnorm, VK_FORMAT_BC3_UNORM_BLOCK}, {F::Bc3RgbaUnormSrgb, VK_FORMAT_BC3_SRGB_BLOCK},
    {F::Bc4RUnorm, VK_FORMAT_BC4_UNORM_BLOCK}, {F::Bc4RSnorm, VK_FORMAT_BC4_SNORM_BLOCK},
    {F::Bc5RgUnorm, VK_FORMAT_BC5_UNORM_BLOCK}, {F::Bc5RgSnorm, VK_FORMAT_BC5_SNORM_BLOCK},
    {F::Bc6hRgbUfloat, VK_FORMAT_BC6H_UFLOAT_BLOCK}, {F::Bc6hRgbFloat, VK_FORMAT_BC6H_SFLOAT_BLOCK},
    {F::Bc7RgbaUnorm, VK_FORMAT_BC7_UNORM_BLOCK}, {F::Bc7RgbaUnormSrgb, VK_FORMAT_BC7_SRGB_BLOCK},
    {F::Etc2Rgb8Unorm, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK}, {F::Etc2Rgb8UnormSrgb, VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK},
    {F::Etc2Rgb8a1Unorm, VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK},
    {F::Etc2Rgb8a1UnormSrgb, VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK},
    {F::Etc2Rgba8Unorm, VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK},
    {F::Etc2Rgba8UnormSrgb, VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK}, {F::EacR11Unorm, VK_FORMAT_EAC_R11_UNORM_BLOCK},
    {F::EacR11Snorm, VK_FORMAT_EAC_R11_SNORM_BLOCK}, {F::EacRg11Unorm, VK_FORMAT_EAC_R11G11_UNORM_BLOCK},
    {F::EacRg11Snorm, VK_FORMAT_EAC_R11G11_SNORM_BLOCK},
#define ASTC_ROWS(dims)                                                                           \
    {F::Astc##dims##Unorm, VK_FORMAT_ASTC_##dims##_UNORM_BLOCK},                                  \
        {F::Astc##dims##UnormSrgb, VK_FORMAT_ASTC_##dims##_SRGB_BLOCK},                           \
        {F::Astc##dims##Hdr, VK_FORMAT_ASTC_##dims##_SFLOAT_BLOCK},
    ASTC_ROWS(4x4) ASTC_ROWS(5x4) ASTC_ROWS(5x5) ASTC_ROWS(6x5) ASTC_ROWS(6x6) ASTC_ROWS(8x5) ASTC_ROWS(8x6)
    ASTC_ROWS(8x8) ASTC_ROWS(10x5) ASTC_ROWS(10x6) ASTC_ROWS(10x8) ASTC_ROWS(10x10) ASTC_ROWS(12x10)
    ASTC_ROWS(12x12)
#undef ASTC_ROWS
};

// Counts the rows per format, using the enumerator's value as the index. It returns false for a
// format with no row (count 0) as well as for one listed twice (count 2). An enumerator at or
// beyond kWebGpuFormatCount would index outside the array, which is not allowed in a constant
// expression, so that too fails the build.
constexpr bool every_format_once() {
    std::array<int, kWebGpuFormatCount> seen{};
    for (const VkRow& row : kVulkanRows) ++seen[static_cast<std::size_t>(row.format)];
    for (const int n : seen) {
        if (n != 1) return false;
    }
    return true;
}

// Compares the numeric values, since wgpu_format_to_vk returns a plain number and not a VkFormat.
// The Vulkan side need not be unique: Depth24Plus and Depth32Float both expect
// VK_FORMAT_D32_SFLOAT, which is why only the WebGPU side is checked for duplicates.
constexpr bool all_agree_with_vulkan() {
    for (const VkRow& row : kVulkanRows) {
        if (wgpu_format_to_vk(row.format) != static_cast<std::uint32_t>(row.vk)) return false;
    }
    return true;
}

// Adding a WebGPU format and raising kWebGpuFormatCount breaks the build here until kVulkanRows
// has a row for it. Together with the next assertion this means that no format can go without a
// checked Vulkan number.
static_assert(std::size(kVulkanRows) == kWebGpuFormatCount && every_format_once());
// This needs wgpu_format_to_vk to stay constexpr and defined in the header; moving its body to a
// source file would stop this line from compiling.
static_assert(all_agree_with_vulkan());

// The physical devices' format properties, through the system's Vulkan loader; empty without
// one.
std::vector<std::pair<std::string, std::function<VkFormatProperties(VkFormat)>>> vulkan_format_queries();

// Checks the DXGI mapping from both sides: the listed numbers must give their format, and the
// remaining numbers below 200 must give an error. A newly supported number therefore has to be
// added to the rows, or the second loop fails on it.
TEST(InteropFormats, DxgiFormatsRowByRow) {
    // The mapping is not one to one: 27 and 28 both give Rgba8Unorm. The gaps matter as much as
    // the rows, for example 87 and 91 are mapped while 88 to 90 must be refused.
    const std::pair<std::uint32_t, WebGpuFormat> rows[] = {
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
    // Collects the DXGI numbers and not the formats, because the second loop has to know which
    // numbers to leave out.
    std::set<std::uint32_t> mapped;
    for (const auto& [dxgi, format] : rows) {
        SCOPED_TRACE(dxgi);
        const auto result = vantorix_core::gpu::interop::dxgi_format_to_wgpu(dxgi);
        ASSERT_TRUE(result.has_value());
        // Comparing names instead of enumerators makes a failure print readable text. It loses
        // nothing as long as the names are distinct, which NamesAreTheWebGpuNames checks.
        EXPECT_EQ(format_name(result.value()), format_name(format));
        mapped.insert(dxgi);
    }
    // Every other number up to well past the table fails, naming the number.
    for (std::uint32_t dxgi = 0; dxgi < 200; ++dxgi) {
        if (mapped.contains(dxgi)) continue;
        const auto result = vantorix_core::gpu::interop::dxgi_format_to_wgpu(dxgi);
        // ASSERT and not EXPECT, because the next line reads error(), which is meaningful only
        // when the result holds no value.
        ASSERT_FALSE(result.has_value()) << dxgi;
        EXPECT_EQ(result.error(), "Unsupported texture format: DXGI_FORMAT(" + std::to_string(dxgi) + ")");
    }
    // The loop has already visited 88, but it builds its expected text with std::to_string. This
    // spells the whole message out once as a literal.
    EXPECT_EQ(vantorix_core::gpu::interop::dxgi_format_to_wgpu(88).error(),
              "Unsupported texture format: DXGI_FORMAT(88)");
}

// Three literal names cover a plain name, one with a hyphenated stencil part and a compressed one
// with block size and sRGB suffix. The other names are only checked for being distinct.
TEST(InteropFormats, NamesAreTheWebGpuNames) {
    EXPECT_EQ(format_name(F::Rgba16Float), "rgba16float");
    EXPECT_EQ(format_name(F::Depth32FloatStencil8), "depth32float-stencil8");
    EXPECT_EQ(format_name(F::Astc10x10UnormSrgb), "astc-10x10-unorm-srgb");
    // The set keeps views and not copies, so format_name has to return text that outlives the
    // call, such as a string literal.
    std::set<std::string_view> names;
    for (const VkRow& row : kVulkanRows) names.insert(format_name(row.format));
    // Two formats sharing a name would collapse into one entry and leave the set smaller than the
    // count. The check works because kVulkanRows holds each format exactly once.
    EXPECT_EQ(names.size(), kWebGpuFormatCount);
}

// Every colour format that the device can sample or render to in optimal tiling must be a
// format the device knows: the numbers are the device's, not only the header's.
TEST(InteropFormats, VulkanDeviceKnowsTheCommonFormats) {
    const auto queries = vulkan_format_queries();
    // Leaves the test marked as skipped rather than passed, so a machine without Vulkan does not
    // look as if it had confirmed the numbers.
    if (queries.empty()) GTEST_SKIP() << "no Vulkan device";
    const WebGpuFormat common[] = {F::Rgba8Unorm, F::Rgba16Float, F::Rgba32Float, F::Rgba16Uint, F::Bgra8Unorm,
                                   F::R32Float,   F::Rg16Float,   F::Rgba16Unorm, F::R8Unorm};
    for (const auto& [device, properties_of] : queries) {
        SCOPED_TRACE(device);
        for (const WebGpuFormat format : common) {
            const VkFormatProperties p = properties_of(static_cast<VkFormat>(wgpu_format_to_vk(format)));
            // Only the sampled-image bit for optimal tiling is looked at; linear tiling and buffer
            // features play no part. A device reports the bit as clear for a format it cannot
            // sample, so a number that lands on such a format fails here, while the exact numbers
            // are settled by the static_asserts.
            EXPECT_NE(p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0u) << format_name(format);
        }
    }
}

// Turns each physical device into a name and a function that answers for one format. With no
// devices the loop does not run, neither function pointer is called and the empty result makes the
// test skip. A vector of pairs keeps two identical cards apart, where a map keyed by name would
// merge them.
std::vector<std::pair<std::string, std::function<VkFormatProperties(VkFormat)>>> vulkan_format_queries() {
    const gpu_test::VulkanProbe& vk = gpu_test::vulkan_probe();
    const auto props = vk.proc<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
    const auto format_props = vk.proc<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
    std::vector<std::pair<std::string, std::function<VkFormatProperties(VkFormat)>>> out;
    for (VkPhysicalDevice device : vk.devices) {
        VkPhysicalDeviceProperties p{};
        props(device, &p);
        // The name is copied into a std::string because p ends with this loop pass. The lambda
        // captures the device handle and the function pointer by value for the same reason: it is
        // called after this function has returned.
        out.emplace_back(p.deviceName, [device, format_props](VkFormat format) {
            VkFormatProperties fp{};
            format_props(device, format, &fp);
            return fp;
        });
    }
    return out;
}

}  // namespace
