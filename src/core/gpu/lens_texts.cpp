/*
 * Assembles shader fragments into twelve finished texts per language, indexed by id, and hands out
 * views of them. Both lookups read the same table and differ only in the highest id they accept.
 * The combined function text is one lookup's result followed by the other's.
 */
#include "vantorix_core/gpu/lens_texts.hpp"

#include "vantorix_core/gpu/lens_texts_pvt.hpp"

#include <array>

namespace vantorix_core::gpu {

namespace {

using namespace detail;

// Ids 0-10 of both tables, then id 11 (no digital lens) of the digital table.
std::array<std::string, 12> build_table(ShaderLanguage language) {
    const bool cl = language == ShaderLanguage::OpenCl;
    const auto join = [](std::initializer_list<std::string_view> parts) {
        std::string text;
        for (std::string_view part : parts) text += part;
        return text;
    };
    // OpenCL C wants a function declared before its use, so this goes after the lens text that
    // defines radius_g and radius_dg.
    const std::string_view newton = cl ? kOpenClRadiusNewton : kWgslRadiusNewton;
    const std::string_view shared = cl ? kOpenClDigitalShared : kWgslDigitalShared;
    // The position in this list is the id, so inserting or moving an entry renumbers the lenses
    // after it.
    return {
        std::string(cl ? kOpenClFisheye : kWgslFisheye),
        std::string(cl ? kOpenClStandard : kWgslStandard),
        join({cl ? kOpenClPoly3 : kWgslPoly3, newton}),
        join({cl ? kOpenClPoly5 : kWgslPoly5, newton}),
        join({cl ? kOpenClPtLens : kWgslPtLens, newton}),
        std::string(cl ? kOpenClInsta360 : kWgslInsta360),
        std::string(cl ? kOpenClSony : kWgslSony),
        join({cl ? kOpenClSuperview : kWgslSuperview, shared, cl ? kOpenClWarpDirections : kWgslSuperviewDirections}),
        join({cl ? kOpenClSuperview6 : kWgslSuperview6, shared, cl ? kOpenClWarpDirections : kWgslPlainDirections}),
        join({cl ? kOpenClHyperview : kWgslHyperview, shared, cl ? kOpenClWarpDirections : kWgslSuperviewDirections}),
        std::string(cl ? kOpenClStretch : kWgslStretch),
        std::string(cl ? kOpenClNoDigitalLens : kWgslNoDigitalLens),
    };
}

// Builds both tables on the first call, once even with several threads, and keeps them until the
// program ends; the views handed out point into these strings.
const std::array<std::string, 12>& table(ShaderLanguage language) {
    static const std::array<std::string, 12> opencl = build_table(ShaderLanguage::OpenCl);
    static const std::array<std::string, 12> wgsl = build_table(ShaderLanguage::Wgsl);
    return language == ShaderLanguage::OpenCl ? opencl : wgsl;
}

}  // namespace

std::string_view lens_model_text(ShaderLanguage language, std::uint8_t id) {
    return id <= DistortionModel::DigitalStretch ? std::string_view(table(language)[id]) : std::string_view();
}

std::string_view digital_lens_text(ShaderLanguage language, std::uint8_t id) {
    return id <= DistortionModel::NoDigitalLens ? std::string_view(table(language)[id]) : std::string_view();
}

// For example, ids 2 and 11 give poly3, its radius inverse, then the pass-through digital
// functions.
std::string lens_functions_text(ShaderLanguage language, std::uint8_t distortion_model, std::uint8_t digital_lens) {
    std::string text(lens_model_text(language, distortion_model));
    text += digital_lens_text(language, digital_lens);
    return text;
}

}  // namespace vantorix_core::gpu
