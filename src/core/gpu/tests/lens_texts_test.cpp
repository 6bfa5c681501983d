// The lens-model and digital-lens texts compute what the C++ models compute: every model's
// two directions at a spread of points, run on the device through a probe kernel appended
// to the program, against stabilization/distortion_models/, including whether an inverse has
// a result; the eight-point distort direction of the eight-pixel kernel the same way. Also
// the selection tables of both languages.
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/lens_texts.hpp"
#include "vantorix_core/gpu/opencl_program.hpp"
#include "vantorix_core/stabilization/distortion_models/mod.hpp"
#include "vantorix_core/stabilization/distortion_models/models.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
namespace dm = vantorix_core::stabilization::distortion_models;
using vantorix_core::DistortionModel;

// Each work item handles one point and writes three float4, so in the host's flat array point i
// owns floats 12i to 12i+11: 0-1 distort, 2-3 undistort, 4-5 digital distort, 6-7 digital
// undistort, 8-9 eight-point distort, 10-11 zero. found packs three flags: 1 for undistort, 2 for
// digital distort, 4 for digital undistort. The digital functions get pixels, so x = 0.3 becomes
// 80. Point 13 sits in lane 5 of the group 8 to 15; the modulo keeps a last, partly filled group
// inside the list.
constexpr const char* kProbe = R"CL(
__kernel void lens_probe(__global const KernelParams* params, __global const float4* points, __global float4* out,
                         __global int* found) {
    int i = get_global_id(0);
    float4 p = points[i];
    float2 d = distort_point(p.x, p.y, p.z, params);
    bool ok_u;
    float2 u = undistort_point(p.xy, params, &ok_u);
    float2 pixel = (float2)(p.x * 100.0f + 50.0f, p.y * 100.0f + 50.0f);
    bool ok_dd, ok_du;
    float2 dd = digital_distort_point(pixel, params, &ok_dd);
    float2 du = digital_undistort_point(pixel, params, &ok_du);
    // The eight-point form, the point in lane i % 8 among its neighbours in the list.
    int n = get_global_size(0);
    int lane = i % 8;
    float xs[8], ys[8], zs[8], ox[8], oy[8];
    for (int j = 0; j < 8; ++j) {
        float4 q = points[(i - lane + j) % n];
        xs[j] = q.x;
        ys[j] = q.y;
        zs[j] = q.z;
    }
    float8 d8x, d8y;
    distort_point8(vload8(0, xs), vload8(0, ys), vload8(0, zs), params, &d8x, &d8y);
    vstore8(d8x, 0, ox);
    vstore8(d8y, 0, oy);
    out[3 * i] = (float4)(d.x, d.y, u.x, u.y);
    out[3 * i + 1] = (float4)(dd.x, dd.y, du.x, du.y);
    out[3 * i + 2] = (float4)(ox[lane], oy[lane], 0.0f, 0.0f);
    found[i] = (ok_u ? 1 : 0) | (ok_dd ? 2 : 0) | (ok_du ? 4 : 0);
}
)CL";

// The probe's two output buffers as the host reads them: twelve floats and one flag word for each
// point, in the order of the points.
struct Result {
    std::vector<float> out;
    std::vector<int> found;
};

// Builds the program for one pair of models with the probe appended, runs it once over the whole
// list and reads both outputs back. It dereferences any_device() unchecked, so a caller must have
// established that there is a device.
Result probe(const st::KernelParams& params, std::uint8_t model, std::uint8_t digital, const std::vector<st::Vec4f>& points) {
    const gpu_test::Device& d = *gpu_test::any_device();
    // The probe has to be part of the same source as the program, because it calls the program's
    // functions directly.
    const std::string text =
        gpu::opencl::program_text(params, st::PixelFormat<st::RGBAf>::kOpenCl, model, digital, 16) + kProbe;
    const char* source = text.c_str();
    const std::size_t length = text.size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(d.context, 1, &source, &length, &status);
    // The function returns a value, which rules out gtest's fatal assertions, so a failed build is
    // recorded as a non-fatal failure. The text is built a second time only to get its log.
    if (clBuildProgram(program, 1, &d.device, nullptr, nullptr, nullptr) != CL_SUCCESS) {
        ADD_FAILURE() << gpu_test::build(text).log;
    }
    cl_kernel kernel = clCreateKernel(program, "lens_probe", &status);
    EXPECT_EQ(status, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueue(d.context, d.device, 0, &status);
    // OpenCL accepts CL_MEM_COPY_HOST_PTR only together with a host pointer, hence the flag
    // depends on data. The const_cast satisfies the C signature; the copy only reads from the
    // pointer.
    const auto buffer = [&](std::size_t bytes, const void* data) {
        return clCreateBuffer(d.context, CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0), bytes, const_cast<void*>(data),
                              &status);
    };
    cl_mem p = buffer(sizeof params, &params);
    cl_mem in = buffer(points.size() * sizeof(st::Vec4f), points.data());
    cl_mem out = buffer(points.size() * 3 * sizeof(st::Vec4f), nullptr);
    cl_mem found = buffer(points.size() * sizeof(int), nullptr);
    // The list must stay in the order of lens_probe's parameters, since i counts up from argument
    // 0.
    for (cl_uint i = 0; cl_mem m : {p, in, out, found}) clSetKernelArg(kernel, i++, sizeof(cl_mem), &m);
    const std::size_t global = points.size();
    // One work item per point. The probe also reads this global size as the length of the list.
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    Result r{std::vector<float>(points.size() * 12), std::vector<int>(points.size())};
    // The queue is made without the out-of-order property, so this blocking read waits for the
    // kernel, and no separate clFinish is needed.
    clEnqueueReadBuffer(queue, out, CL_TRUE, 0, r.out.size() * sizeof(float), r.out.data(), 0, nullptr, nullptr);
    clEnqueueReadBuffer(queue, found, CL_TRUE, 0, r.found.size() * sizeof(int), r.found.data(), 0, nullptr, nullptr);
    // Both reads have completed by now, so nothing still uses the buffers.
    for (cl_mem m : {p, in, out, found}) clReleaseMemObject(m);
    clReleaseCommandQueue(queue);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    return r;
}

// Within `absolute` plus a relative part; values that are not finite must be the same.
void expect_near(float device, float host, const char* what, std::size_t i, float absolute = 2e-5f) {
    // EXPECT_NEAR cannot compare such values: a NaN fails against everything, and the difference
    // of two equal infinities is NaN. So NaN must meet NaN, and an infinity must meet the one of
    // the same sign.
    if (!std::isfinite(host)) {
        EXPECT_EQ(std::isnan(device), std::isnan(host)) << what << " at point " << i;
        if (!std::isnan(host)) {
            EXPECT_EQ(device, host) << what << " at point " << i;
        }
        return;
    }
    // The relative part follows the rounding of 32-bit floats at larger values. For a host value
    // of 80 and an absolute part of 1e-3, the limit is 0.001 + 0.0016 = 0.0026.
    EXPECT_NEAR(device, host, absolute + 2e-5f * std::fabs(host)) << what << " at point " << i;
}

// One parameter set. The name becomes the suffix of the test's name, so it must be unique and made
// of letters, digits and underscores. Coefficients that k leaves out keep the value a new
// KernelParams has.
struct ModelCase {
    const char* name;
    DistortionModel::Id model;
    DistortionModel::Id digital;
    std::vector<float> k;
    st::Vec4f digital_params{};
};

// Seven chosen points, among them the exact centre, one 1e-7 beside it where the radius almost
// vanishes, and some far out with a small z. Nine more follow on a line with growing z, the last
// about (0.4, -0.26, 1.4). The sixteen fill two groups of eight for the eight-point form. The
// probe ignores the fourth component.
std::vector<st::Vec4f> points() {
    std::vector<st::Vec4f> list = {{0.0f, 0.0f, 1.0f, 0.0f}, {1e-7f, 0.0f, 1.0f, 0.0f}, {0.3f, -0.2f, 1.0f, 0.0f},
                                   {-0.45f, 0.35f, 0.9f, 0.0f}, {0.8f, 0.6f, 1.2f, 0.0f}, {1.5f, -1.1f, 0.7f, 0.0f},
                                   {2.5f, 2.0f, 0.4f, 0.0f}};
    for (int i = 0; i < 9; ++i) list.push_back({-0.4f + 0.1f * i, 0.3f - 0.07f * i, 1.0f + 0.05f * i, 0.0f});
    return list;
}

class LensTexts : public ::testing::TestWithParam<ModelCase> {
protected:
    // The check stands here because probe() uses the device without testing for one.
    void SetUp() override { GPU_TEST_REQUIRE_DEVICE(); }
};

TEST_P(LensTexts, MatchTheCppModels) {
    const ModelCase& c = GetParam();
    st::KernelParams params;
    // k must not hold more entries than params.k, as the loop has no other bound.
    for (std::size_t i = 0; i < c.k.size(); ++i) params.k[i] = c.k[i];
    // The frame is 100 pixels wide and high to suit the probe's pixel formula, which puts the
    // point (0, 0) at the centre, pixel (50, 50).
    params.width = params.height = params.output_width = params.output_height = 100;
    params.interpolation = 2;
    // One RGBAf pixel, four 32-bit floats, matching the pixel format that probe() passes to
    // program_text.
    params.bytes_per_pixel = 16;
    params.digital_lens_params = c.digital_params;
    const std::vector<st::Vec4f> list = points();
    const Result r = probe(params, c.model, c.digital, list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const st::Vec4f& p = list[i];
        const st::Vec2f d = dm::distort_point(c.model, p.x, p.y, p.z, params);
        expect_near(r.out[12 * i + 0], d.x, "distort x", i);
        expect_near(r.out[12 * i + 1], d.y, "distort y", i);
        // The eight-point form is held to the same host value as the single-point form, so a
        // mix-up of lanes shows as a neighbour's result.
        expect_near(r.out[12 * i + 8], d.x, "eight-point distort x", i);
        expect_near(r.out[12 * i + 9], d.y, "eight-point distort y", i);
        // The inverse takes no z, just as the kernel hands over only p.xy.
        const auto u = dm::undistort_point(c.model, p.x, p.y, params);
        EXPECT_EQ((r.found[i] & 1) != 0, u.has_value()) << "undistort result at point " << i;
        if (u) {
            expect_near(r.out[12 * i + 2], u->x, "undistort x", i);
            expect_near(r.out[12 * i + 3], u->y, "undistort y", i);
        } else {
            // Without a result the text keeps the point, which its caller then uses.
            EXPECT_EQ(r.out[12 * i + 2], p.x);
            EXPECT_EQ(r.out[12 * i + 3], p.y);
        }
        // Must stay the same formula as in the probe, or the two sides would compare different
        // pixels.
        const float px = p.x * 100.0f + 50.0f, py = p.y * 100.0f + 50.0f;
        // Without a digital lens the pixel comes back unchanged. One coordinate of each direction
        // is checked: float 4 is the distort x, float 7 the undistort y.
        if (c.digital == DistortionModel::NoDigitalLens) {
            EXPECT_EQ(r.out[12 * i + 4], px);
            EXPECT_EQ(r.out[12 * i + 7], py);
        } else {
            // The distort direction as the CPU mapping takes it: none where the hyperview inverse
            // misses its target (points past the warped picture).
            const std::optional<st::Vec2f> dd =
                c.digital == DistortionModel::GoProHyperview
                    ? dm::digital_distort_point_as<DistortionModel::GoProHyperview>(px, py, params)
                    : std::optional<st::Vec2f>(dm::distort_point(c.digital, px, py, 1.0f, params));
            const auto du = dm::undistort_point(c.digital, px, py, params);
            // Fatal, because du is dereferenced below.
            ASSERT_TRUE(du.has_value());
            EXPECT_EQ((r.found[i] & 2) != 0, dd.has_value()) << "digital distort result at point " << i;
            // In pixels of a 100-pixel frame.
            if (dd) {
                // Pixel coordinates are some hundred times larger than the lens coordinates above,
                // hence the wider absolute tolerance.
                expect_near(r.out[12 * i + 4], dd->x, "digital distort x", i, 1e-3f);
                expect_near(r.out[12 * i + 5], dd->y, "digital distort y", i, 1e-3f);
            }
            expect_near(r.out[12 * i + 6], du->x, "digital undistort x", i, 1e-3f);
            expect_near(r.out[12 * i + 7], du->y, "digital undistort y", i, 1e-3f);
            EXPECT_NE(r.found[i] & 4, 0);
        }
    }
}

using M = DistortionModel;
// Each of the seven lens models appears at least once, and the digital lenses are spread over
// them. Cases with empty or zero coefficients exercise the models' degenerate forms. Only the
// DigitalStretch case sets digital_params.
INSTANTIATE_TEST_SUITE_P(
    EveryModel, LensTexts,
    ::testing::Values(ModelCase{"fisheye", M::OpenCVFisheye, M::GoProSuperview, {0.05f, -0.01f, 0.002f, 0.0f}},
                      ModelCase{"fisheye_without_coefficients", M::OpenCVFisheye, M::NoDigitalLens, {}},
                      ModelCase{"standard", M::OpenCVStandard, M::GoPro6Superview,
                                {-0.3f, 0.1f, 0.001f, -0.002f, 0.0f, 0.0f, 0.0f, 0.0f, 0.001f, 0.0f, -0.001f, 0.0f}},
                      ModelCase{"standard_with_negative_factor", M::OpenCVStandard, M::NoDigitalLens, {-1.5f}},
                      ModelCase{"poly3", M::Poly3, M::GoProHyperview, {-0.05f}},
                      ModelCase{"poly3_without_coefficient", M::Poly3, M::NoDigitalLens, {0.0f}},
                      ModelCase{"poly5", M::Poly5, M::DigitalStretch, {-0.05f, 0.01f}, {0.75f, 1.0f, 0.0f, 0.0f}},
                      ModelCase{"ptlens", M::PTLens, M::NoDigitalLens, {0.01f, -0.02f, 0.01f}},
                      ModelCase{"insta360", M::Insta360, M::NoDigitalLens, {0.05f, 0.01f, 0.0f, 0.001f, 0.001f, 0.8f}},
                      ModelCase{"insta360_plain", M::Insta360, M::NoDigitalLens, {}},
                      ModelCase{"sony", M::Sony, M::NoDigitalLens, {1.0f, 0.0f, -0.05f, 0.01f, 0.0f, 0.0f, 1.0f, 0.98f}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ids 0 to 6 are lens models, which the digital table must answer with the same text; 7 to 11
// exist only in the digital table.
TEST(LensTextTables, EveryIdHasItsTextInBothLanguages) {
    for (const gpu::ShaderLanguage language : {gpu::ShaderLanguage::OpenCl, gpu::ShaderLanguage::Wgsl}) {
        for (std::uint8_t id = 0; id <= 6; ++id) {
            const std::string_view text = gpu::lens_model_text(language, id);
            EXPECT_NE(text.find("distort_point"), std::string_view::npos) << int(id);
            // Every model's text defines functions of the same names, so only the model's own name
            // in it tells that the table did not swap two entries.
            EXPECT_NE(text.find(std::string(DistortionModel::name(static_cast<M::Id>(id)))), std::string_view::npos) << int(id);
            EXPECT_EQ(gpu::digital_lens_text(language, id), text);
        }
        for (std::uint8_t id = 7; id <= 11; ++id) {
            EXPECT_NE(gpu::digital_lens_text(language, id).find("digital_distort_point"), std::string_view::npos) << int(id);
        }
        // Ids outside a table give an empty text: 12 is past the digital table, and 11 is in that
        // table but not among the lens models.
        EXPECT_TRUE(gpu::digital_lens_text(language, 12).empty());
        EXPECT_TRUE(gpu::lens_model_text(language, 11).empty());
        // The combined text is the lens model's followed by the digital lens's, with nothing
        // between them.
        EXPECT_EQ(gpu::lens_functions_text(language, 2, 9),
                  std::string(gpu::lens_model_text(language, 2)) + std::string(gpu::digital_lens_text(language, 9)));
    }
}

}  // namespace
