// The program reads and writes its buffers without length checks, trusting the host side to
// keep every address inside them. oclgrind, a checking OpenCL device, runs small frames of
// the riskier kinds (odd widths, rolling shutter by rows and by columns, edge mirror, a
// quarter-turned input, overlay cells of both stages, EWA and Lanczos footprints at the
// edges) through every lens model, from host memory and from the host's own OpenCL buffers
// (bound or copied, with the host's queue or without one, and too short by two rows or of
// two contexts, which the back end must refuse), and reports any access outside a buffer and
// any use of an uninitialised value. The eight-pixel kernel of the common 8-bit bilinear frame
// runs the same kinds of frames. Frames with one side in host memory and the other in an OpenCL
// buffer must also show the CPU path's picture: oclgrind does not check which context a buffer
// is of, so a buffer used on another context's queue shows only in the picture.
#include "render_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

// gcc marks an AddressSanitizer build with a macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VANTORIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTORIX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
namespace flag = st::kernel_flags;
using vantorix_core::DistortionModel;

// Where the frame's pixels live and how its rows lie: host memory, or buffers of the host's
// OpenCL context that the back end binds or copies. Rows may be padded by a few bytes (a
// stride that is no multiple of the pixel's size) or cut short (a stride below a row), and
// either buffer may end rows short of stride × height, or at the last pixel, without the last
// row's padding.
struct Host {
    enum class Kind { Memory, BoundMem, CopiedMem } kind = Kind::Memory;
    int short_input_rows = 0;
    int short_output_rows = 0;
    int input_padding = 0;   // bytes of each input row beyond its pixels, or below 0 missing
    int output_padding = 0;  // the same for the output
    bool unpadded_last_row = false;
    // The back end's answer: none, or the kind of its refusal. Creation takes what the back-end
    // key fixes (strides, sizes), the frame the buffers' lengths.
    std::optional<gpu::FrameRefusal::Kind> refused = std::nullopt;
    // Make the back end with the frame's full buffers, and give the frame the case's.
    bool at_frame = false;
    // The memory objects come without a queue; in a context of their own, which the back end
    // adopts; with the output in yet another one (at the frame only, with `at_frame`).
    bool no_queue = false;
    bool own_context = false;
    bool output_elsewhere = false;
    // One side in host memory, the other as `kind` says.
    bool input_in_memory = false;
    bool output_in_memory = false;
    // The memory objects in the context the back end is made in: the process's, set up for the
    // frame's buffers as creation sets it up.
    bool back_end_context = false;
    // The frame must show the CPU path's picture (which draws no overlay cells).
    bool picture = false;
};

cl_mem host_mem(cl_context context, const std::vector<std::uint8_t>& bytes, std::size_t size) {
    cl_int status = CL_SUCCESS;
    cl_mem mem = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, size,
                                const_cast<std::uint8_t*>(bytes.data()), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return mem;
}

// A memory object's bytes, read on a queue of its own context.
std::vector<std::uint8_t> read_mem(cl_mem mem, std::size_t size) {
    cl_context context = nullptr;
    EXPECT_EQ(clGetMemObjectInfo(mem, CL_MEM_CONTEXT, sizeof(context), &context, nullptr), CL_SUCCESS);
    cl_int status = CL_SUCCESS;
    cl_command_queue queue = clCreateCommandQueue(context, gpu_test::any_device()->device, 0, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(clEnqueueReadBuffer(queue, mem, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
    clReleaseCommandQueue(queue);
    return bytes;
}

// How far a frame's picture is from the CPU path's rendering of the same frame from host
// memory, over every channel of every pixel but two, on a 0..255 scale (the differential
// tests' measure).
template <typename Pixel>
float off_the_cpu_path(const gpu::FrameBuffers& buffers, std::span<std::uint8_t> input, const std::vector<std::uint8_t>& rendered,
                       const st::KernelParams& k, std::span<const st::MatrixRow> rows, DistortionModel::Id lens,
                       DistortionModel::Id digital, st::InterpolationKind interpolation) {
    std::vector<std::uint8_t> expected(rendered.size(), 0);
    gpu::FrameBuffers on_cpu = buffers;
    on_cpu.input.data = gpu::FrameBufferKind::Cpu{input};
    on_cpu.output.data = gpu::FrameBufferKind::Cpu{expected};
    const std::optional<DistortionModel::Id> digital_lens =
        digital == DistortionModel::NoDigitalLens ? std::nullopt : std::optional(digital);
    using F = st::cpu_undistort::SamplingFamily;
    namespace cpu = st::cpu_undistort;
    bool drawn = false;
    switch (cpu::sampling_family(interpolation)) {
        case F::Bilinear: drawn = cpu::undistort_frame<Pixel, F::Bilinear>(on_cpu, k, lens, digital_lens, rows, {}, {}); break;
        case F::Bicubic: drawn = cpu::undistort_frame<Pixel, F::Bicubic>(on_cpu, k, lens, digital_lens, rows, {}, {}); break;
        case F::Lanczos4: drawn = cpu::undistort_frame<Pixel, F::Lanczos4>(on_cpu, k, lens, digital_lens, rows, {}, {}); break;
        case F::Ewa: drawn = cpu::undistort_frame<Pixel, F::Ewa>(on_cpu, k, lens, digital_lens, rows, {}, {}); break;
    }
    EXPECT_TRUE(drawn);
    const gpu::FrameBufferDescription& out = buffers.output;
    const gpu_test::Frames<Pixel> layout(out.size.width, out.size.height, out.size.stride - out.size.width * Pixel::kBytesPerPixel);
    return gpu_test::difference(layout, rendered, expected, 2);
}

template <typename Pixel>
void render(int w, int h, st::InterpolationKind interpolation, std::int32_t flags, std::int32_t background_mode,
            float input_rotation, DistortionModel::Id lens, DistortionModel::Id digital, Host host = {},
            bool eight_lanes = false) {
    st::KernelParams k;
    k.width = k.output_width = w;
    k.height = k.output_height = h;
    const int row = w * Pixel::kBytesPerPixel;
    k.stride = row + host.input_padding;
    k.output_stride = row + host.output_padding;
    k.interpolation = static_cast<std::int32_t>(interpolation);
    k.flags = flags;
    k.background_mode = background_mode;
    k.bytes_per_pixel = Pixel::kBytesPerPixel;
    k.pix_element_count = 4;
    const float f = 0.8f * static_cast<float>(w);
    k.f = {f, f};
    k.c = {w / 2.0f, h / 2.0f};
    k.k = {0.05f, 0.01f};
    k.fov = 1.2f;
    // The eight-pixel kernel takes only frames of the full correction.
    k.lens_correction_amount = eight_lanes ? 1.0f : 0.6f;
    k.input_rotation = input_rotation;
    if ((flags & flag::kLightRefraction) != 0) k.light_refraction_coefficient = 1.33f;
    k.source_rect = k.output_rect = {0, 0, w, h};
    // The safe area's shading is of the overlay, which the CPU path does not draw.
    k.safe_area_rect = host.picture ? st::Vec4f{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)}
                                    : st::Vec4f{2.0f, 2.0f, w - 3.0f, h - 3.0f};
    k.max_pixel_value = st::PixelFormat<Pixel>::kMaxPixelValue;
    k.pixel_value_limit = st::PixelFormat<Pixel>::kPixelValueLimit;
    k.background_margin = 0.1f;
    k.background_margin_feather = 0.1f;
    const auto ewa = st::ewa_coefficients(interpolation);
    k.ewa_coeffs_p = ewa.p;
    k.ewa_coeffs_q = ewa.q;
    k.digital_lens_params = {0.75f, 1.0f, 0.0f, 0.0f};
    // A row per line of the readout, each turned a little further.
    const bool by_columns = (flags & flag::kHorizontalRollingShutter) != 0;
    k.matrix_count = by_columns ? w : h;
    std::vector<st::MatrixRow> rows;
    for (int r = 0; r < k.matrix_count; ++r) {
        const float shift = 0.002f * static_cast<float>(r);
        rows.push_back({1.0f / f, 0.0f, -k.c.x / f + shift, 0.0f, 1.0f / f, -k.c.y / f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 0});
    }
    gpu::DrawingBuffer drawing = gpu::DrawingBuffer::for_sizes(w, h, w, h);
    k.canvas_scale = static_cast<float>(drawing.scale);
    drawing.put_pixel(w - 1, h - 1, 2, 0, false, false, 4);  // a marker that reaches past the corner
    drawing.put_pixel(3, 2, 1, 1, true, false, 3);

    // Buffers of stride × height bytes (at least a row each), less what the case takes off.
    const auto bytes = [&](int stride, int short_rows) {
        std::size_t size = static_cast<std::size_t>(std::max(stride, row)) * static_cast<std::size_t>(h - short_rows);
        if (host.unpadded_last_row) size -= static_cast<std::size_t>(stride - row);
        return size;
    };
    const std::size_t in_full = bytes(k.stride, 0), out_full = bytes(k.output_stride, 0);
    std::vector<std::uint8_t> in(in_full), out(out_full, 0);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7);
    const std::size_t in_size = bytes(k.stride, host.short_input_rows);
    const std::size_t out_size = bytes(k.output_stride, host.short_output_rows);
    gpu::FrameBuffers buffers;
    buffers.input.size = {static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                          static_cast<std::uint64_t>(std::max(k.stride, 0))};
    buffers.output.size = {static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                           static_cast<std::uint64_t>(std::max(k.output_stride, 0))};
    const gpu_test::AdmitCpuDevices admit;
    cl_command_queue queue = nullptr;
    std::vector<cl_mem> mems;
    std::vector<cl_context> contexts;
    const auto new_context = [&] {
        cl_int status = CL_SUCCESS;
        contexts.push_back(clCreateContext(nullptr, 1, &gpu_test::any_device()->device, nullptr, nullptr, &status));
        EXPECT_EQ(status, CL_SUCCESS);
        return contexts.back();
    };
    // The frame's buffers of `in_bytes` and `out_bytes`.
    const auto place = [&](std::size_t in_bytes, std::size_t out_bytes, bool for_frame) {
        buffers.input.data = gpu::FrameBufferKind::Cpu{std::span(in).first(in_bytes)};
        buffers.output.data = gpu::FrameBufferKind::Cpu{std::span(out).first(out_bytes)};
        if (host.kind == Host::Kind::Memory) return;
        const gpu_test::Device& d = *gpu_test::any_device();
        cl_context context = d.context;
        if (host.own_context) context = contexts.empty() ? new_context() : contexts.front();
        if (host.back_end_context && contexts.empty()) {
            // The descriptions the back end is made for, but for the queue still to come.
            if (!host.input_in_memory) buffers.input.data = gpu::FrameBufferKind::OpenCL{nullptr, nullptr};
            if (!host.output_in_memory) buffers.output.data = gpu::FrameBufferKind::OpenCL{nullptr, nullptr};
            const auto ranked = gpu::rank_opencl_devices(&buffers);
            EXPECT_TRUE(ranked) << ranked.error().debug_text();
            auto& cache = gpu::opencl_context_cache();
            const std::shared_lock lock(cache.mutex);
            contexts.push_back(cache.record->context);
            clRetainContext(contexts.back());
        }
        if (host.back_end_context) context = contexts.front();
        if (queue == nullptr && !host.no_queue) {
            cl_int status = CL_SUCCESS;
            queue = clCreateCommandQueue(context, d.device, 0, &status);
            EXPECT_EQ(status, CL_SUCCESS);
        }
        const bool elsewhere = host.output_elsewhere && (for_frame || !host.at_frame);
        if (!host.input_in_memory) {
            mems.push_back(host_mem(context, in, in_bytes));
            buffers.input.data = gpu::FrameBufferKind::OpenCL{mems.back(), queue};
            buffers.input.texture_copy = host.kind == Host::Kind::CopiedMem;
        }
        if (!host.output_in_memory) {
            mems.push_back(host_mem(elsewhere ? new_context() : context, out, out_bytes));
            buffers.output.data = gpu::FrameBufferKind::OpenCL{mems.back(), queue};
        }
    };
    if (host.at_frame) {
        place(in_full, out_full, false);
    } else {
        place(in_size, out_size, true);
    }
    {
        const gpu::BackendInputs inputs{k, lens, digital, buffers, drawing.data.size()};
        auto backend = gpu::create_opencl_backend(inputs, st::PixelFormat<Pixel>::kOpenCl);
        if (host.refused && !host.at_frame && host.refused != gpu::FrameRefusal::Kind::BufferTooSmall) {
            ASSERT_FALSE(backend) << "the back end took the frame";
            EXPECT_EQ(backend.error().kind, gpu::OpenClError::Kind::ParamCheck) << backend.error().debug_text();
            ASSERT_TRUE(backend.error().refusal) << backend.error().debug_text();
            EXPECT_EQ(backend.error().refusal->kind, *host.refused) << backend.error().debug_text();
        } else {
            ASSERT_TRUE(backend) << backend.error().debug_text();
            if (host.at_frame) place(in_size, out_size, true);
            const auto run = (*backend)->undistort_frame(buffers, gpu::FrameData{k, rows, {}, drawing.data});
            if (host.refused) {
                ASSERT_FALSE(run) << "the back end took the frame";
                ASSERT_TRUE(run.error().refusal) << run.error().debug_text();
                EXPECT_EQ(run.error().refusal->kind, *host.refused) << run.error().debug_text();
            } else {
                ASSERT_TRUE(run) << run.error().debug_text();
                EXPECT_EQ(gpu::opencl::backend_info(**backend).eight_lane_frames, eight_lanes ? 1u : 0u);
            }
        }
        if (queue != nullptr) {
            EXPECT_EQ(clFinish(queue), CL_SUCCESS);
        }
        if (host.picture) {
            std::vector<std::uint8_t> rendered = out;
            if (const auto* mem = buffers.output.data.get_if<gpu::FrameBufferKind::OpenCL>()) {
                rendered = read_mem(static_cast<cl_mem>(mem->texture), out_size);
            }
            const float off = off_the_cpu_path<Pixel>(buffers, std::span(in).first(in_size), rendered, k, rows, lens, digital,
                                                      interpolation);
            EXPECT_LE(off, 2.0f) << "a frame off the CPU path's picture";
        }
    }
    for (cl_mem m : mems) clReleaseMemObject(m);
    if (queue != nullptr) clReleaseCommandQueue(queue);
    for (cl_context c : contexts) clReleaseContext(c);
}

// Run only inside oclgrind, by the test below.
TEST(OclgrindTarget, DISABLED_SmallFrames) {
    using IK = st::InterpolationKind;
    render<st::RGBA8>(21, 13, IK::Bilinear, flag::kDrawingEnabled | flag::kHasDigitalLens, 2, 90.0f,
                      DistortionModel::OpenCVFisheye, DistortionModel::DigitalStretch);
    render<st::RGBAf>(23, 11, IK::Lanczos4, flag::kHorizontalRollingShutter | flag::kDrawingEnabled, 1, 0.0f,
                      DistortionModel::Poly5, DistortionModel::NoDigitalLens);
    render<st::RGBA16>(17, 9, IK::Mitchell, flag::kDrawingEnabled, 3, 90.0f, DistortionModel::Sony,
                       DistortionModel::NoDigitalLens);
    // The remaining lens models, each with a digital lens or another edge handling.
    render<st::RGBA8>(19, 7, IK::Bicubic, flag::kDrawingEnabled, 0, 0.0f, DistortionModel::OpenCVStandard,
                      DistortionModel::NoDigitalLens);
    render<st::RGBAf>(13, 9, IK::Bilinear, flag::kHasDigitalLens, 2, 0.0f, DistortionModel::Poly3,
                      DistortionModel::GoProSuperview);
    render<st::RGBA16>(15, 8, IK::CatmullRom, flag::kDrawingEnabled, 1, 90.0f, DistortionModel::PTLens,
                       DistortionModel::NoDigitalLens);
    render<st::RGBA8>(17, 10, IK::Lanczos4, flag::kHasDigitalLens, 3, 0.0f, DistortionModel::Insta360,
                      DistortionModel::GoProHyperview);
}

// 8-bit bilinear frames without overlay or digital lens, of the full correction: the
// eight-pixel kernel, on every lens model, with rows of no multiple of eight pixels, rolling
// shutter by rows and by columns, each edge handling, a quarter-turned input and host buffers.
TEST(OclgrindTarget, DISABLED_EightLaneKernel) {
    using IK = st::InterpolationKind;
    using K = Host::Kind;
    struct Frame {
        int w, h;
        std::int32_t flags, background_mode;
        float input_rotation;
        DistortionModel::Id lens;
        Host host;
    };
    const Frame frames[] = {
        {21, 13, 0, 2, 90.0f, DistortionModel::OpenCVFisheye, {}},
        {23, 11, flag::kHorizontalRollingShutter, 1, 0.0f, DistortionModel::Poly5, {}},
        {17, 9, flag::kFixRange, 0, 90.0f, DistortionModel::Sony, {K::BoundMem, 0, 0}},
        {19, 7, 0, 0, 0.0f, DistortionModel::OpenCVStandard, {K::CopiedMem, 0, 0}},
        {13, 9, 0, 2, 0.0f, DistortionModel::Poly3, {}},
        {15, 8, flag::kLightRefraction, 1, 90.0f, DistortionModel::PTLens, {}},
        {17, 10, 0, 0, 0.0f, DistortionModel::Insta360, {K::BoundMem, 0, 0}},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(::testing::Message() << "lens " << int(f.lens) << ", " << f.w << " x " << f.h);
        render<st::RGBA8>(f.w, f.h, IK::Bilinear, f.flags, f.background_mode, f.input_rotation, f.lens,
                          DistortionModel::NoDigitalLens, f.host, true);
    }
}

// Host memory and the host's own buffers, bound or copied, of the right length, rows short, or
// ending at the last pixel; strides below a row; buffers without a queue, and of two contexts.
// The back end refuses what it would read or write past a buffer's end (a copy takes stride ×
// height bytes), and memory of another context than its own, before it binds or enqueues
// anything: a stride at creation, a buffer at the frame, also one of a back end made for longer
// buffers.
TEST(OclgrindTarget, DISABLED_HostBuffers) {
    // The refusals are logged as errors; the parent scans this run's output for oclgrind's.
    vbase::log::clear_sinks();
    using IK = st::InterpolationKind;
    using K = Host::Kind;
    using R = gpu::FrameRefusal::Kind;
    struct Case {
        const char* name;
        Host host;
    };
    const Case cases[] = {
        {"bound", {K::BoundMem}},
        {"copied", {K::CopiedMem}},
        {"memory, input two rows short", {.kind = K::Memory, .short_input_rows = 2, .refused = R::BufferTooSmall}},
        {"memory, output two rows short", {.kind = K::Memory, .short_output_rows = 2, .refused = R::BufferTooSmall}},
        {"bound, input two rows short", {.kind = K::BoundMem, .short_input_rows = 2, .refused = R::BufferTooSmall}},
        {"bound, output two rows short", {.kind = K::BoundMem, .short_output_rows = 2, .refused = R::BufferTooSmall}},
        {"copied, input two rows short", {.kind = K::CopiedMem, .short_input_rows = 2, .refused = R::BufferTooSmall}},
        {"copied, output two rows short", {.kind = K::CopiedMem, .short_output_rows = 2, .refused = R::BufferTooSmall}},
        // Without the last row's padding: every pixel is there, which is all that is read or
        // written, but a copy of the input takes the padding too.
        {"memory, no last padding", {.kind = K::Memory, .input_padding = 8, .output_padding = 12, .unpadded_last_row = true}},
        {"bound, no last padding", {.kind = K::BoundMem, .input_padding = 8, .output_padding = 12, .unpadded_last_row = true}},
        {"copied, no last padding",
         {.kind = K::CopiedMem, .input_padding = 8, .output_padding = 12, .unpadded_last_row = true, .refused = R::BufferTooSmall}},
        {"memory, input stride a pixel below a row", {.kind = K::Memory, .input_padding = -4, .refused = R::InvalidStride}},
        {"memory, output stride ten pixels below a row", {.kind = K::Memory, .output_padding = -40, .refused = R::InvalidStride}},
        {"bound, input stride ten pixels below a row", {.kind = K::BoundMem, .input_padding = -40, .refused = R::InvalidStride}},
        {"bound, output stride a pixel below a row", {.kind = K::BoundMem, .output_padding = -4, .refused = R::InvalidStride}},
        // A back end made for buffers of full length, given shorter ones.
        {"memory, at the frame", {.kind = K::Memory, .short_input_rows = 2, .refused = R::BufferTooSmall, .at_frame = true}},
        {"bound, at the frame", {.kind = K::BoundMem, .short_output_rows = 2, .refused = R::BufferTooSmall, .at_frame = true}},
        {"copied, at the frame", {.kind = K::CopiedMem, .short_input_rows = 1, .refused = R::BufferTooSmall, .at_frame = true}},
        // Without a queue, in a context of the host's that the back end adopts; an output in
        // another context than the input's, when the back end is made or at a later frame.
        {"bound, no queue", {.kind = K::BoundMem, .no_queue = true}},
        {"copied, no queue", {.kind = K::CopiedMem, .no_queue = true}},
        {"bound, no queue, own context", {.kind = K::BoundMem, .input_padding = 8, .no_queue = true, .own_context = true}},
        {"copied, no queue, own context", {.kind = K::CopiedMem, .no_queue = true, .own_context = true}},
        {"bound, own context with its queue", {.kind = K::BoundMem, .own_context = true}},
        {"bound, no queue, output elsewhere",
         {.kind = K::BoundMem, .refused = R::OtherContext, .no_queue = true, .own_context = true, .output_elsewhere = true}},
        {"copied, no queue, output elsewhere at the frame",
         {.kind = K::CopiedMem, .refused = R::OtherContext, .at_frame = true, .no_queue = true, .own_context = true,
          .output_elsewhere = true}},
        {"bound, output elsewhere than its queue",
         {.kind = K::BoundMem, .refused = R::OtherContext, .own_context = true, .output_elsewhere = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        render<st::RGBA8>(21, 13, IK::Bilinear, flag::kDrawingEnabled, 2, 0.0f, DistortionModel::OpenCVFisheye,
                          DistortionModel::NoDigitalLens, c.host);
    }
}

// One side in host memory, the other in an OpenCL buffer: of the context the back end is made
// in or of the host's own, with the host's queue or without one, bound or copied. Every pair
// renders, in the context the frame runs in, the CPU path's picture.
TEST(OclgrindTarget, DISABLED_MixedMemory) {
    using IK = st::InterpolationKind;
    using K = Host::Kind;
    struct Case {
        const char* name;
        Host host;
    };
    const Case cases[] = {
        {"memory to back end's", {.kind = K::BoundMem, .no_queue = true, .input_in_memory = true, .back_end_context = true}},
        {"memory to back end's, queued", {.kind = K::BoundMem, .input_in_memory = true, .back_end_context = true}},
        {"memory to own", {.kind = K::BoundMem, .no_queue = true, .own_context = true, .input_in_memory = true}},
        {"memory to own, queued", {.kind = K::BoundMem, .own_context = true, .input_in_memory = true}},
        {"back end's to memory", {.kind = K::BoundMem, .no_queue = true, .output_in_memory = true, .back_end_context = true}},
        {"back end's copied to memory, queued", {.kind = K::CopiedMem, .output_in_memory = true, .back_end_context = true}},
        {"own copied to memory", {.kind = K::CopiedMem, .no_queue = true, .own_context = true, .output_in_memory = true}},
        {"own to memory, queued", {.kind = K::BoundMem, .own_context = true, .output_in_memory = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host = c.host;
        host.picture = true;
        render<st::RGBA8>(21, 13, IK::Bilinear, 0, 2, 0.0f, DistortionModel::OpenCVFisheye, DistortionModel::NoDigitalLens, host);
    }
}

// Rows that are no whole number of pixels' sizes apart: a pixel then starts at any byte, which
// the program must not read or write as a vector of its type. Both kernels, each pixel type,
// host memory and the host's own buffers, with the input's and the output's padding apart.
TEST(OclgrindTarget, DISABLED_OddStrides) {
    using IK = st::InterpolationKind;
    using K = Host::Kind;
    struct Frame {
        Host host;
        bool eight_lanes;
    };
    const Frame frames[] = {
        {{K::Memory, 0, 0, 1, 2}, true},   {{K::Memory, 0, 0, 3, 0}, true},  {{K::BoundMem, 0, 0, 2, 3}, true},
        {{K::CopiedMem, 0, 0, 1, 1}, true}, {{K::Memory, 0, 0, 0, 1}, false}, {{K::BoundMem, 0, 0, 3, 2}, false},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(::testing::Message() << "padding " << f.host.input_padding << " and " << f.host.output_padding
                                          << ", eight lanes " << f.eight_lanes);
        // The general kernel takes a partial correction; EWA footprints reach over many rows.
        render<st::RGBA8>(9, 5, f.eight_lanes ? IK::Bilinear : IK::Mitchell, 0, 2, 0.0f, DistortionModel::OpenCVFisheye,
                          DistortionModel::NoDigitalLens, f.host, f.eight_lanes);
    }
    // Vectors of 8 and 16 bytes: rows 2, 4 or 12 bytes longer than their pixels.
    render<st::RGBA16>(9, 5, IK::Bicubic, flag::kDrawingEnabled, 1, 0.0f, DistortionModel::Poly3,
                       DistortionModel::NoDigitalLens, {K::Memory, 0, 0, 2, 6});
    render<st::RGBAf>(9, 5, IK::Lanczos4, 0, 0, 90.0f, DistortionModel::Sony, DistortionModel::NoDigitalLens,
                      {K::BoundMem, 0, 0, 4, 12});
}

TEST(Oclgrind, ReportsNoInvalidAccess) {
#if defined(VANTORIX_ADDRESS_SANITIZER)
    // oclgrind preloads its OpenCL library ahead of the sanitizer's runtime, which the
    // sanitizer refuses; the check itself is the release run's.
    GTEST_SKIP() << "oclgrind cannot run an AddressSanitizer build";
#endif
    if (std::system("oclgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "oclgrind is not installed";
    const std::string command =
        "oclgrind --uninitialized --check-api /proc/" + std::to_string(getpid()) +
        "/exe --gtest_also_run_disabled_tests --gtest_filter=OclgrindTarget.* 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 5 tests"), std::string::npos) << output;
    // Every diagnostic of oclgrind names the kernel and work item, or the API call, it comes
    // from on an indented line of its own ("\tKernel: ...", "\tFunction: ..."), or starts with
    // the tool's name; the words catch any other.
    std::vector<std::string> findings;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        bool finding = line.starts_with("\tKernel:") || line.starts_with("\tFunction:") || line.starts_with("\tEntity:") ||
                       line.starts_with("Oclgrind");
        for (const char* word : {"Invalid ", "Uninitialized", "not aligned", "error"}) {
            finding = finding || line.find(word) != std::string::npos;
        }
        if (finding) findings.push_back(line);
    }
    EXPECT_TRUE(findings.empty()) << findings.size() << " lines of diagnostics, the first: " << findings.front() << "\n"
                                  << output.substr(0, 20000);
}

}  // namespace
