#include "fxhostkit/pf/pixel_format.hpp"

#include "vbase/failure.hpp"

#include <array>

namespace fxhostkit::pf {

namespace {

struct FormatRow {
    PixelFormat format;
    std::string_view name;
};

constexpr std::array<FormatRow, 11> kFormats{{
    {PixelFormat::Argb32, "Argb32"},
    {PixelFormat::Argb64, "Argb64"},
    {PixelFormat::Argb128, "Argb128"},
    {PixelFormat::GpuBgra128, "GpuBgra128"},
    {PixelFormat::Bgra32, "Bgra32"},
    {PixelFormat::Vuya32, "Vuya32"},
    {PixelFormat::NtscDv25, "NtscDv25"},
    {PixelFormat::PalDv25, "PalDv25"},
    {PixelFormat::Reserved, "Reserved"},
    {PixelFormat::ForceLongInt, "ForceLongInt"},
    {PixelFormat::Invalid, "Invalid"},
}};

const FormatRow* find(std::uint32_t raw) {
    for (const auto& row : kFormats)
        if (static_cast<std::uint32_t>(row.format) == raw) return &row;
    return nullptr;
}

}  // namespace

PixelFormat pixel_format_from_raw(std::uint32_t raw) {
    const auto* row = find(raw);
    VCHECK(row != nullptr, "Unknown enum value PixelFormat: {}", raw);
    return row->format;
}

std::string_view pixel_format_name(PixelFormat format) {
    const auto* row = find(static_cast<std::uint32_t>(format));
    VCHECK(row != nullptr, "Unknown enum value PixelFormat: {}", static_cast<std::uint32_t>(format));
    return row->name;
}

}  // namespace fxhostkit::pf
