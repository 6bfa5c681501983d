#pragma once
// The pixel format of a world, as the host's 32-bit value.
#include <cstdint>
#include <string_view>

namespace fxhostkit::pf {

enum class PixelFormat : std::uint32_t {
    Argb32 = 0x62677261,
    Argb64 = 0x36316561,
    Argb128 = 0x32336561,
    GpuBgra128 = 0x41444340,
    Bgra32 = 0x61726762,
    Vuya32 = 0x61797576,
    NtscDv25 = 0x326E7664,
    PalDv25 = 0x32707664,
    Reserved = 0x61444340,
    ForceLongInt = 0xFFFFFFFF,
    Invalid = 0x66646162,
};

// The format of a host value; any other value is rejected as an internal failure.
PixelFormat pixel_format_from_raw(std::uint32_t raw);
// The debug name ("GpuBgra128").
std::string_view pixel_format_name(PixelFormat format);

}  // namespace fxhostkit::pf
