/*
 * Gives the table builder and the two defining sources one common list of fragments.
 */
#pragma once
// The texts the lens-function tables are assembled from (lens_texts_opencl.cpp,
// lens_texts_wgsl.cpp).
#include <string_view>

namespace vantorix_core::gpu::detail {

// A namespace-scope const has internal linkage unless declared extern first, so the defining
// sources must include this header to link.
extern const std::string_view kOpenClFisheye, kOpenClStandard, kOpenClRadiusNewton, kOpenClPoly3, kOpenClPoly5,
    kOpenClPtLens, kOpenClInsta360, kOpenClSony, kOpenClDigitalShared, kOpenClSuperview, kOpenClSuperview6,
    kOpenClHyperview, kOpenClWarpDirections, kOpenClStretch, kOpenClNoDigitalLens;

// WGSL has no preprocessor, hence two direction texts where OpenCL uses #ifdef in one.
extern const std::string_view kWgslFisheye, kWgslStandard, kWgslRadiusNewton, kWgslPoly3, kWgslPoly5, kWgslPtLens,
    kWgslInsta360, kWgslSony, kWgslDigitalShared, kWgslSuperview, kWgslSuperview6, kWgslHyperview,
    kWgslSuperviewDirections, kWgslPlainDirections, kWgslStretch, kWgslNoDigitalLens;

}  // namespace vantorix_core::gpu::detail
