/*
 * Translates interpolation kinds to and from text and stored numbers by searching one table, and
 * expands a cubic filter's (B, C) pair into polynomial coefficients.
 */
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization {

namespace {

struct KindName {
    InterpolationKind kind;
    std::string_view name;          // how the kind prints
    std::string_view display_name;  // the text accepted from a project file
};

// The two texts differ for the EWA kinds, so a printed "Mitchell" does not parse back: it falls to
// Lanczos4.
constexpr std::array<KindName, 7> kKindNames = {{
    {InterpolationKind::Bilinear, "Bilinear", "Bilinear"},
    {InterpolationKind::Bicubic, "Bicubic", "Bicubic"},
    {InterpolationKind::Lanczos4, "Lanczos4", "Lanczos4"},
    {InterpolationKind::RobidouxSharp, "RobidouxSharp", "EWA: RobidouxSharp"},
    {InterpolationKind::Robidoux, "Robidoux", "EWA: Robidoux"},
    {InterpolationKind::Mitchell, "Mitchell", "EWA: Mitchell"},
    {InterpolationKind::CatmullRom, "CatmullRom", "EWA: Catmull-Rom"},
}};

}  // namespace

InterpolationKind interpolation_kind_from_name(std::string_view name) {
    for (const auto& entry : kKindNames) {
        if (entry.display_name == name) return entry.kind;
    }
    return InterpolationKind::Lanczos4;
}

std::string_view interpolation_kind_name(InterpolationKind kind) {
    for (const auto& entry : kKindNames) {
        if (entry.kind == kind) return entry.name;
    }
    return "Unknown";
}

// Compares before converting, so a number between the kinds, such as 3 or 9, gives nothing.
std::optional<InterpolationKind> interpolation_kind_from_value(std::int32_t value) {
    for (const auto& entry : kKindNames) {
        if (static_cast<std::int32_t>(entry.kind) == value) return entry.kind;
    }
    return std::nullopt;
}

EwaCoefficients ewa_coefficients(CubicFilterBC bc) {
    const float b = bc.b;
    const float c = bc.c;
    EwaCoefficients out;
    // CatmullRom (0, 0.5) gives p = {1, 0, -2.5, 1.5}; the zero linear term keeps the peak smooth
    // at t = 0.
    out.p = {(6.0f - 2.0f * b) / 6.0f, 0.0f, (-18.0f + 12.0f * b + 6.0f * c) / 6.0f,
             (12.0f - 9.0f * b - 6.0f * c) / 6.0f};
    // For the same pair q = {2, -4, 2.5, -0.5}; both pieces reach 0 at t = 1, so they join.
    out.q = {(8.0f * b + 24.0f * c) / 6.0f, (-12.0f * b - 48.0f * c) / 6.0f, (6.0f * b + 30.0f * c) / 6.0f,
             (-b - 6.0f * c) / 6.0f};
    return out;
}

EwaCoefficients ewa_coefficients(InterpolationKind kind) {
    // Without this return, Bilinear (2) minus 10 would wrap around as an unsigned index.
    if (!is_ewa(kind)) return {};
    return ewa_coefficients(kEwaFilterBC[static_cast<std::size_t>(kind) - 10]);
}

}  // namespace vantorix_core::stabilization
