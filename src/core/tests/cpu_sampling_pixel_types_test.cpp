/*
 * Checks how the four pixel types turn a Float4 into stored channels and back. The store test runs
 * single values through each type's `from_float4`, covering clamping, truncation and half
 * rounding; the load test places known bytes at unaligned addresses and checks both directions of
 * the memory access.
 */
#include "vantorix_core/stabilization/cpu_undistort/pixel_types.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

namespace {

namespace cu = vantorix_core::stabilization::cpu_undistort;
using cu::Float4;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// There is no column for RGBAf, whose expected result is the bit pattern of `value` itself.
struct StoreCase {
    float value;
    std::uint8_t rgba8;
    std::uint16_t rgba16;
    std::uint16_t rgbaf16;  // bit pattern
    const char* what;
};

TEST(PixelStore, IntegersClampAndTruncateHalvesRoundFloatsPassThrough) {
    // Halves round where integers truncate: between 128 and 256 they are 1/8 apart, so 255.99
    // becomes 256 (0x5C00) but stays 255 as an integer. Out-of-range values and NaN must be dealt
    // with before the integer cast, which is undefined for them in C++.
    const StoreCase cases[] = {
        {0.0f, 0, 0, 0x0000, "zero"},
        {127.9f, 127, 127, 0x57FE, "integers truncate, they do not round"},
        {127.5f, 127, 127, 0x57F8, "the background example: 0.5 x 255"},
        {255.0f, 255, 255, 0x5BF8, "full scale of 8 bits"},
        {255.99f, 255, 255, 0x5C00, "just below 256"},
        {300.0f, 255, 300, 0x5CB0, "above 8 bits"},
        {70000.0f, 255, 65535, 0x7C00, "beyond every range: half becomes +infinity"},
        {-3.2f, 0, 0, 0xC266, "negative: integers clamp to 0"},
        {-70000.0f, 0, 0, 0xFC00, "half becomes -infinity"},
        {kInf, 255, 65535, 0x7C00, "+infinity"},
        {-kInf, 0, 0, 0xFC00, "-infinity"},
        {kNaN, 0, 0, 0x7E00, "NaN: 0 for integers, NaN for half"},
    };
    for (const auto& c : cases) {
        const Float4 v{c.value, c.value, c.value, c.value};
        const auto p8 = cu::RGBA8::from_float4(v);
        const auto p16 = cu::RGBA16::from_float4(v);
        const auto ph = cu::RGBAf16::from_float4(v);
        const auto pf = cu::RGBAf::from_float4(v);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p8.channels[i], c.rgba8) << c.what;
            EXPECT_EQ(p16.channels[i], c.rgba16) << c.what;
            EXPECT_EQ(ph.channels[i], c.rgbaf16) << c.what;
            // Compared as bits because NaN never equals itself.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(pf.channels[i]), std::bit_cast<std::uint32_t>(c.value)) << c.what;
        }
    }
}

// Loads are exact and read the buffer's little-endian bytes at any address.
TEST(PixelLoad, ExactAtAnyAlignment) {
    alignas(16) std::uint8_t buffer[40] = {};
    // Three bytes past a 16-byte boundary is misaligned for both 2-byte and 4-byte channels, so
    // access through a plain typed pointer would be undefined.
    std::uint8_t* odd = buffer + 3;

    const std::uint8_t rgba8[4] = {0, 1, 128, 255};
    std::memcpy(odd, rgba8, 4);
    EXPECT_EQ(cu::load_pixel<cu::RGBA8>(odd), (Float4{0, 1, 128, 255}));

    // The bytes 0x00, 0x01 must read as 256; the opposite byte order would give 1.
    const std::uint8_t rgba16[8] = {0xFF, 0xFF, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(odd, rgba16, 8);
    EXPECT_EQ(cu::load_pixel<cu::RGBA16>(odd), (Float4{65535, 256, 1, 0}));

    const std::uint8_t half[8] = {0x00, 0x3C, 0x01, 0x00, 0xFF, 0x7B, 0x00, 0xC0};
    std::memcpy(odd, half, 8);
    EXPECT_EQ(cu::load_pixel<cu::RGBAf16>(odd), (Float4{1.0f, 0x1p-24f, 65504.0f, -2.0f}));

    const Float4 floats{-1.5f, 1e30f, 0.1f, 3.0f};
    cu::store_pixel<cu::RGBAf>(odd, floats);
    EXPECT_EQ(cu::load_pixel<cu::RGBAf>(odd), floats);

    // The stored bytes are checked directly, since a byte-order mistake made in both store and
    // load would cancel out in a round trip. 513 is 0x0201, stored as 0x01, 0x02.
    cu::store_pixel<cu::RGBA16>(odd + 1, {1.0f, 513.0f, 65535.0f, 0.0f});
    const std::uint8_t expected16[8] = {0x01, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(odd + 1, expected16, 8), 0);
}

}  // namespace
