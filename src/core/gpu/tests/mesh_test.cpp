// The program's mesh spline (32-bit) against the core's (gyro_source/splines, 64-bit) on mesh
// lists of two grid sizes, through a probe kernel appended to the program.
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/opencl_program.hpp"
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/gyro_source/splines.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"

#include <cmath>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace layout = vantorix_core::gyro_source::mesh_layout;
namespace splines = vantorix_core::gyro_source::splines;

// One work item per point. The ok flag is widened to an int because a bool has no defined size in
// a buffer shared with the host.
constexpr const char* kProbe = R"CL(
__kernel void mesh_probe(__global const float* mesh, __global const float2* points, __global float2* out,
                         __global int* found) {
    int i = get_global_id(0);
    bool ok;
    out[i] = interpolate_mesh(points[i], mesh, &ok);
    found[i] = ok ? 1 : 0;
}
)CL";

// A mesh of nx × ny nodes over a 1000 × 600 grid extent, each node moved by a smooth field.
std::vector<double> mesh_list(std::size_t nx, std::size_t ny) {
    // The extent goes into the list's header and must equal the 1000 and 600 that the test passes
    // to the core's function.
    const double width = 1000.0, height = 600.0;
    std::vector<double> mesh = {0.0, double(nx), double(ny), width, height, 10.0, 20.0, 980.0, 560.0};
    for (std::size_t j = 0; j < ny; ++j) {
        for (std::size_t i = 0; i < nx; ++i) {
            // Nodes start out evenly spaced from edge to edge: with nine columns, column 4 lies at
            // 1000 * 4 / 8 = 500. Both counts must be at least 2, or the division is by zero.
            const double x = width * double(i) / double(nx - 1), y = height * double(j) / double(ny - 1);
            // Nodes are stored row by row as x, y pairs. The shift is at most 5 in x and 4 in y,
            // far below the node spacing, so the grid does not fold over.
            mesh.push_back(x + 5.0 * std::sin(x / 200.0 + y / 300.0));
            mesh.push_back(y + 4.0 * std::cos(x / 250.0 - y / 150.0));
        }
    }
    // The splines are computed from the nodes and appended behind them, so this has to follow the
    // loop.
    EXPECT_TRUE(splines::append_row_splines(mesh, layout::Grid{nx, ny}, width));
    // The size is taken before the push below, so the entry holds the index of the 0.0 that is
    // appended next. Swapping the two lines would point it past the end.
    mesh[layout::kBlockIndexEntry] = static_cast<double>(mesh.size());
    mesh.push_back(0.0);  // no focal-plane block
    return mesh;
}

// The parameter is the number of columns, then of rows.
class MeshSpline : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {
protected:
    void SetUp() override { GPU_TEST_REQUIRE_DEVICE(); }
};

TEST_P(MeshSpline, MatchesTheCoresSpline) {
    const auto [nx, ny] = GetParam();
    const std::vector<double> mesh = mesh_list(nx, ny);
    // The device buffer has the full length the program expects, with zeros behind the list. The
    // assertion below keeps the copy loop inside it.
    std::vector<float> device_mesh(vantorix_core::gpu::opencl::mesh_buffer_floats(), 0.0f);
    ASSERT_LE(mesh.size(), device_mesh.size());
    for (std::size_t i = 0; i < mesh.size(); ++i) device_mesh[i] = static_cast<float>(mesh[i]);
    std::vector<st::Vec2f> points;
    // The points run diagonally from (-30, 610) to (1023, -14), so both ends lie outside the 1000
    // × 600 extent and the values beyond the edges are compared too.
    for (int i = 0; i < 40; ++i) points.push_back({-30.0f + 27.0f * float(i), 610.0f - 16.0f * float(i)});

    st::KernelParams params;
    params.interpolation = 2;
    params.bytes_per_pixel = 16;
    const gpu_test::Device& d = *gpu_test::any_device();
    const std::string text =
        vantorix_core::gpu::opencl::program_text(params, st::PixelFormat<st::RGBAf>::kOpenCl, 0, 11, 16) + kProbe;
    const char* source = text.c_str();
    const std::size_t length = text.size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(d.context, 1, &source, &length, &status);
    // The streamed message is evaluated only on failure, so the second build, made for its log,
    // costs nothing otherwise.
    ASSERT_EQ(clBuildProgram(program, 1, &d.device, nullptr, nullptr, nullptr), CL_SUCCESS) << gpu_test::build(text).log;
    cl_kernel kernel = clCreateKernel(program, "mesh_probe", &status);
    cl_command_queue queue = clCreateCommandQueue(d.context, d.device, 0, &status);
    const auto buffer = [&](std::size_t bytes, const void* data) {
        return clCreateBuffer(d.context, CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0), bytes, const_cast<void*>(data), &status);
    };
    cl_mem m = buffer(device_mesh.size() * sizeof(float), device_mesh.data());
    cl_mem in = buffer(points.size() * sizeof(st::Vec2f), points.data());
    cl_mem out = buffer(points.size() * sizeof(st::Vec2f), nullptr);
    cl_mem found = buffer(points.size() * sizeof(int), nullptr);
    // In the order of mesh_probe's parameters: mesh, points, out, found.
    for (cl_uint i = 0; cl_mem b : {m, in, out, found}) clSetKernelArg(kernel, i++, sizeof(cl_mem), &b);
    const std::size_t global = points.size();
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    std::vector<st::Vec2f> result(points.size());
    std::vector<int> ok(points.size());
    // The blocking reads on an in-order queue also wait for the kernel, so the objects can be
    // released right after them.
    clEnqueueReadBuffer(queue, out, CL_TRUE, 0, result.size() * sizeof(st::Vec2f), result.data(), 0, nullptr, nullptr);
    clEnqueueReadBuffer(queue, found, CL_TRUE, 0, ok.size() * sizeof(int), ok.data(), 0, nullptr, nullptr);
    for (cl_mem b : {m, in, out, found}) clReleaseMemObject(b);
    clReleaseCommandQueue(queue);
    clReleaseKernel(kernel);
    clReleaseProgram(program);

    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto expected = splines::interpolate_mesh(points[i].x, points[i].y, 1000.0, 600.0, mesh);
        // Both sides must give a result at every point, also outside the extent; this one is
        // checked before expected is dereferenced.
        ASSERT_TRUE(expected);
        ASSERT_EQ(ok[i], 1);
        // 32 against 64 bits on coordinates of about a thousand: a few thousandths of a pixel.
        EXPECT_NEAR(result[i].x, expected->first, 5e-3) << "point " << i;
        EXPECT_NEAR(result[i].y, expected->second, 5e-3) << "point " << i;
    }
}

// The 5 × 3 grid has unequal counts, so rows taken for columns would show, which the square 9 × 9
// grid could hide.
INSTANTIATE_TEST_SUITE_P(Grids, MeshSpline, ::testing::Values(std::pair<std::size_t, std::size_t>{9, 9}, std::pair<std::size_t, std::size_t>{5, 3}),
                         [](const auto& info) { return std::to_string(info.param.first) + "x" + std::to_string(info.param.second); });

}  // namespace
