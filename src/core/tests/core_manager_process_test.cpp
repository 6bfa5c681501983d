// The frame-processing entry: its refusals, the clip time, when it sets back ends up, and which
// engine renders a frame.
#include "vantorix_core/core_manager.hpp"
#include "vbase/log.hpp"
#include "vbase_test/scoped_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
using vantorix_core::CoreError;
using vantorix_core::CoreManager;
using gpu::FrameBufferKind;
using gpu::FrameBuffers;

constexpr std::uint64_t kW = 64;
constexpr std::uint64_t kH = 48;

// A 64 × 48 clip through a mild fisheye, camera still, without automatic zoom (so a frame's
// field of view is the user's), recomputed and ready.
std::unique_ptr<CoreManager> small_manager() {
    auto m = std::make_unique<CoreManager>();
    {
        auto p = m->params->write();
        p->video_width = kW;
        p->video_height = kH;
        p->fps = 30.0;
        p->num_frames = 30;
        p->duration_ms = 1000.0;
        p->adaptive_zoom_window = 0.0;
    }
    {
        auto l = m->lens->write();
        l->calib_dimension = {kW, kH};
        l->fisheye_params.camera_matrix = {{50.0, 0.0, 32.0}, {0.0, 50.0, 24.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = {0.02, 0.0, 0.0, 0.0};
    }
    m->set_processing_size(kW, kH);
    m->recompute_all();
    return m;
}

// Host frames in memory: a textured input and a zeroed output, 4 bytes a pixel.
struct HostFrames {
    std::vector<std::uint8_t> in, out;
    FrameBuffers buffers;

    explicit HostFrames(std::uint64_t bytes_per_pixel = 4, std::uint64_t w = kW, std::uint64_t h = kH) {
        const std::uint64_t stride = w * bytes_per_pixel;
        in.resize(stride * h);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>((i * 37) % 251);
        out.assign(stride * h, 0);
        buffers.input.size = {w, h, stride};
        buffers.input.data = FrameBufferKind::Cpu{in};
        buffers.output.size = {w, h, stride};
        buffers.output.data = FrameBufferKind::Cpu{out};
    }
    // Padded rows, `stride` bytes each, for both buffers.
    void restride(std::uint64_t stride) {
        in.resize(stride * buffers.input.size.height);
        out.resize(stride * buffers.output.size.height);
        buffers.input.size.stride = buffers.output.size.stride = stride;
        buffers.input.data = FrameBufferKind::Cpu{in};
        buffers.output.data = FrameBufferKind::Cpu{out};
    }
};

struct FakeOpenCl final : gpu::OpenClBackend {
    std::optional<gpu::OpenClError> fail;
    std::vector<std::size_t>* drawing_sizes = nullptr;
    vbase::Result<void, gpu::OpenClError> undistort_frame(FrameBuffers&, const gpu::FrameData& frame) override {
        if (drawing_sizes) drawing_sizes->push_back(frame.drawing.size());
        if (fail) return vbase::err(*fail);
        return {};
    }
};

struct FakeWgpu final : gpu::WgpuBackend {
    int* runs = nullptr;
    bool fail = false;
    vbase::Result<void, gpu::WgpuFrameError> undistort_frame(FrameBuffers&, const gpu::FrameData&) override {
        ++*runs;
        if (fail) return vbase::err(gpu::WgpuFrameError{"device lost"});
        return {};
    }
};

class ProcessPixels : public ::testing::Test {
protected:
    void TearDown() override {
        st::cached_opencl().clear();
        st::cached_wgpu().clear();
    }
    std::uint32_t key_of(std::int64_t t, const FrameBuffers& buffers,
                         std::string_view pixel = st::PixelFormat<st::RGBA8>::kName) const {
        return st::backend_cache_key_hash(*manager->stabilization->read(), t, buffers, pixel);
    }
    std::unique_ptr<CoreManager> manager = small_manager();
    HostFrames frames;
};

struct RefusalCase {
    const char* name;
    std::function<void(CoreManager&, HostFrames&)> change;
    std::function<bool(const CoreError&)> expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

template <typename Variant>
std::function<bool(const CoreError&)> is() {
    return [](const CoreError& e) { return std::holds_alternative<Variant>(e.value); };
}

bool is_stride(const CoreError& e, std::int32_t stride, std::int32_t bound) {
    const auto* s = std::get_if<CoreError::InvalidStride>(&e.value);
    return s && s->stride == stride && s->width == bound;
}

bool is_mismatch(const CoreError& e, CoreError::SizePair first, CoreError::SizePair second) {
    const auto* s = std::get_if<CoreError::SizeMismatch>(&e.value);
    return s && s->first == first && s->second == second;
}

class ProcessPixelsRefuses : public ProcessPixels, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProcessPixelsRefuses, WithTheMatchingError) {
    const RefusalCase& c = GetParam();
    c.change(*manager, frames);
    const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
    ASSERT_FALSE(result) << "rendered by " << result->backend;
    EXPECT_TRUE(c.expected(result.error())) << result.error().debug_text();
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, ProcessPixelsRefuses,
    ::testing::Values(
        RefusalCase{"input_empty_even_when_output_is",
                    [](CoreManager&, HostFrames& f) {
                        f.buffers.input.data = FrameBufferKind::Cpu{};
                        f.buffers.output.data = FrameBufferKind::Cpu{};
                    },
                    is<CoreError::InputBufferEmpty>()},
        RefusalCase{"output_empty", [](CoreManager&, HostFrames& f) { f.buffers.output.data = FrameBufferKind::Cpu{}; },
                    is<CoreError::OutputBufferEmpty>()},
        // A stride counts bytes: one below a row of 64 RGBA8 pixels.
        RefusalCase{"stride_below_a_row", [](CoreManager&, HostFrames& f) { f.buffers.input.size.stride = kW * 4 - 1; },
                    [](const CoreError& e) { return is_stride(e, kW * 4 - 1, kW * 4); }},
        RefusalCase{"stride_in_pixels", [](CoreManager&, HostFrames& f) { f.buffers.output.size.stride = kW; },
                    [](const CoreError& e) { return is_stride(e, kW, kW * 4); }},
        RefusalCase{"buffer_one_byte_short",
                    [](CoreManager&, HostFrames& f) {
                        f.restride(300);
                        f.out.resize(300 * (kH - 1) + kW * 4 - 1);
                        f.buffers.output.data = FrameBufferKind::Cpu{f.out};
                    },
                    is<CoreError::BufferTooSmall>()},
        RefusalCase{"rect_outside_the_buffer",
                    [](CoreManager&, HostFrames& f) { f.buffers.input.rect = gpu::FrameBufferRect{10, 0, kW, kH}; },
                    [](const CoreError& e) { return is_mismatch(e, {kW + 10, kH}, {kW, kH}); }},
        RefusalCase{"one_pixel_high",
                    [](CoreManager&, HostFrames& f) {
                        f.buffers.input.size.height = 1;
                        f.in.resize(kW * 4);
                        f.buffers.input.data = FrameBufferKind::Cpu{f.in};
                    },
                    is<CoreError::SizeTooSmall>()},
        RefusalCase{"sizes_beyond_the_block",
                    [](CoreManager& m, HostFrames&) { m.stabilization->write()->input_size = {std::uint64_t{1} << 33, kH}; },
                    [](const CoreError& e) { return is_mismatch(e, {std::uint64_t{1} << 33, kH}, {0, kH}); }},
        RefusalCase{"gpu_input_without_back_end",
                    [](CoreManager&, HostFrames& f) { f.buffers.input.data = FrameBufferKind::OpenGL{3, nullptr}; },
                    is<CoreError::Unknown>()},
        RefusalCase{"vulkan_input_without_back_end",
                    [](CoreManager&, HostFrames& f) { f.buffers.input.data = FrameBufferKind::Vulkan{1, 2, 3, 4}; },
                    is<CoreError::Unknown>()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessPixels, RendersEveryPixelTypeOnTheCpu) {
    const auto check = [&](auto pixel, std::uint64_t bytes) {
        HostFrames f(bytes);
        const auto result = manager->process_pixels<decltype(pixel)>(100'000, f.buffers);
        ASSERT_TRUE(result) << result.error().debug_text();
        EXPECT_EQ(result->backend, "CPU");
        EXPECT_DOUBLE_EQ(result->fov, 1.0);
        EXPECT_NE(f.out, std::vector<std::uint8_t>(f.out.size(), 0)) << bytes << " bytes a pixel";
    };
    check(st::RGBA8{}, 4);
    check(st::RGBA16{}, 8);
    check(st::RGBAf16{}, 8);
    check(st::RGBAf{}, 16);
}

// A frame whose transform is not finite would come out as background: it is refused before
// any engine runs, its output shows the input unchanged, and the cause is logged for the
// first such frame only, until the next snapshot. Sound frames render as before.
TEST_F(ProcessPixels, AFrameWithoutAFiniteTransformIsRefusedAndReportedOnce) {
    const vbase::Quat nan_q{.x = std::nan(""), .y = 0.0, .z = 0.0, .w = 1.0};
    {
        auto g = manager->gyro->write();
        g->duration_ms = 1000.0;
        g->smoothed_quaternions = {{0, nan_q}, {1'000'000, nan_q}};
    }
    std::vector<std::size_t> engine_runs;
    auto opencl = std::make_unique<FakeOpenCl>();
    opencl->drawing_sizes = &engine_runs;
    st::cached_opencl().put(key_of(0, frames.buffers), std::move(opencl));

    vbase::log::ScopedCapture capture;
    for (const std::int64_t t : {0, 0, 33'333, 500'000}) {
        const auto result = manager->process_pixels<st::RGBA8>(t, frames.buffers);
        ASSERT_FALSE(result) << t;
        const auto* refused = std::get_if<CoreError::NoStabilizationData>(&result.error().value);
        ASSERT_NE(refused, nullptr) << result.error().debug_text();
        EXPECT_EQ(refused->timestamp, t);
    }
    EXPECT_TRUE(engine_runs.empty());
    EXPECT_EQ(frames.out, frames.in);
    const auto reported = capture.find("not stabilised");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].level, vbase::log::Level::Warn);
    EXPECT_EQ(reported[0].target, "vantorix_core::stabilization");
    EXPECT_NE(reported[0].message.find("Frame at 0 us not stabilised, its transform is not finite: Failed to "
                                       "multiply matrices: "),
              std::string::npos)
        << reported[0].message;
    EXPECT_TRUE(capture.find("Failed to multiply").size() == 1u);

    manager->recompute_undistortion();
    EXPECT_FALSE(manager->process_pixels<st::RGBA8>(66'667, frames.buffers));
    EXPECT_EQ(capture.find("not stabilised").size(), 2u);

    manager->gyro->write()->smoothed_quaternions.clear();
    st::cached_opencl().clear();
    std::fill(frames.out.begin(), frames.out.end(), 0);
    const auto sound = manager->process_pixels<st::RGBA8>(0, frames.buffers);
    ASSERT_TRUE(sound) << sound.error().debug_text();
    EXPECT_NE(frames.out, std::vector<std::uint8_t>(frames.out.size(), 0));
    EXPECT_NE(frames.out, frames.in);
}

// A view turned away from the whole input frame shows nothing of it, with every background
// rule; a view that lies within a pixel of the input (a lens that maps every ray onto its
// principal point, a zoom so far in), or within a pixel across (a line of it), shows no
// picture; a zoom that found none of the input in view (the search's value for a rectangle
// that nothing limited, or its NaN) has no field of view. Such a frame is refused like one
// without a finite transform, its output shows the input and the cause is logged once. A view
// turned part of the way, even one that the input fills only a strip of, or a few input
// pixels wide, still renders.
TEST_F(ProcessPixels, AFrameWhoseViewShowsTooLittleOfTheInputIsRefused) {
    const auto turned = [](double degrees) {
        const double half = degrees * vbase::kDegToRad / 2.0;
        return vbase::Quat{.x = 0.0, .y = std::sin(half), .z = 0.0, .w = std::cos(half)};
    };
    const auto turn = [&](double degrees) {
        return [=](CoreManager& m) {
            m.gyro->write()->duration_ms = 1000.0;
            m.gyro->write()->smoothed_quaternions = {{0, turned(degrees)}, {1'000'000, turned(degrees)}};
        };
    };
    const auto in_mode = [&](double degrees, std::int32_t mode) {
        return [=](CoreManager& m) {
            turn(degrees)(m);
            m.params->write()->background_mode = mode;
        };
    };
    const auto zoom = [](double fov) { return [=](CoreManager& m) { m.params->write()->fovs.assign(30, fov); }; };
    const auto user_fov = [](double fov) { return [=](CoreManager& m) { m.params->write()->fov = fov; }; };
    // A focal length of 0.001 px across and 1e5 down, and a view rolled by 0.02 rad: the
    // view spans 0.003 input pixels across and the input's height down, a line.
    const auto focal_lengths = [](double fx, double fy) {
        return [=](CoreManager& m) {
            m.lens->write()->fisheye_params.camera_matrix = {{fx, 0.0, 32.0}, {0.0, fy, 24.0}, {0.0, 0.0, 1.0}};
            m.gyro->write()->duration_ms = 1000.0;
            const vbase::Quat rolled = vbase::rot_z(0.02);
            m.gyro->write()->smoothed_quaternions = {{0, rolled}, {1'000'000, rolled}};
        };
    };
    constexpr const char* kNone = "its view shows none of the input frame";
    constexpr const char* kUnderAPixel = "its view shows less than a pixel of the input frame";
    constexpr const char* kNoZoom = "its zoom found none of the input frame in view";
    const double unlimited = 2'000'000.0 / static_cast<double>(kW);
    struct Case {
        const char* name;
        std::function<void(CoreManager&)> change;
        const char* cause;  // none: the frame renders
    };
    const Case cases[] = {
        {"turned 180°", in_mode(180.0, 0), kNone},
        {"turned 120°, edge repeat", in_mode(120.0, 1), kNone},
        {"turned 120°, edge mirror", in_mode(120.0, 2), kNone},
        {"turned 120°, margin", in_mode(120.0, 3), kNone},
        {"turned 90°", in_mode(90.0, 0), kNone},
        {"turned 30°", in_mode(30.0, 0), nullptr},
        {"turned 30°, edge repeat", in_mode(30.0, 1), nullptr},
        // The input fills a strip of 32 pixels at the side, between the cells of a 16 × 16 grid.
        {"turned 69.5°", in_mode(69.5, 0), nullptr},
        {"turned 72°", in_mode(72.0, 0), kNone},
        {"lens f 0",
         [](CoreManager& m) {
             m.lens->write()->fisheye_params.camera_matrix = {{0.0, 0.0, 32.0}, {0.0, 0.0, 24.0}, {0.0, 0.0, 1.0}};
         },
         kUnderAPixel},
        {"lens fx 0.001, fy 1e5: a line", focal_lengths(0.001, 1e5), kUnderAPixel},
        {"lens fx 1e5, fy 0.001: a line", focal_lengths(1e5, 0.001), kUnderAPixel},
        {"view 0.64 input pixels wide", user_fov(0.01), kUnderAPixel},
        {"view 3.2 input pixels wide", user_fov(0.05), nullptr},
        {"zoom of an unlimited rectangle", zoom(unlimited), kNoZoom},
        {"zoom of an unlimited rectangle, filtered", zoom(unlimited * (1.0 - 1e-12)), kNoZoom},
        {"zoom NaN", zoom(std::nan("")), kNoZoom},
        {"zoom x2", zoom(2.0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager = small_manager();
        c.change(*manager);
        manager->recompute_undistortion();
        std::fill(frames.out.begin(), frames.out.end(), 0);
        vbase::log::ScopedCapture capture;
        const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
        if (!c.cause) {
            // Every row is reported, not only the first that fails.
            EXPECT_TRUE(result) << result.error().debug_text();
            if (!result) continue;
            EXPECT_NE(frames.out, frames.in);
            bool one_colour = true;
            for (std::size_t i = 4; i < frames.out.size() && one_colour; i += 4) {
                one_colour = std::equal(frames.out.begin() + i, frames.out.begin() + i + 4, frames.out.begin());
            }
            EXPECT_FALSE(one_colour);
            continue;
        }
        EXPECT_FALSE(result);
        if (result) continue;
        EXPECT_TRUE(std::holds_alternative<CoreError::NoStabilizationData>(result.error().value));
        EXPECT_EQ(frames.out, frames.in);
        const auto reported = capture.find("not stabilised");
        EXPECT_EQ(reported.size(), 1u);
        if (reported.size() != 1) continue;
        EXPECT_NE(reported[0].message.find(c.cause), std::string::npos) << reported[0].message;
        EXPECT_EQ(reported[0].level, vbase::log::Level::Warn);
        EXPECT_EQ(*manager->unstabilised_cause.read(), c.cause);
    }
}

TEST_F(ProcessPixels, SizeLimitsPass) {
    // A stride of exactly one row, and a frame of exactly 4 rows.
    HostFrames f(4, kW, 4);
    EXPECT_TRUE(manager->process_pixels<st::RGBA8>(0, f.buffers));
}

// Lock waits end at the deadline with Unknown: a writer holding the state blocks the key
// check, a reader holding it blocks the set-up of a new key.
TEST_F(ProcessPixels, LockDeadlines) {
    manager->frame_lock_wait = std::chrono::milliseconds(50);
    for (const bool write : {true, false}) {
        std::promise<void> held, release;
        std::thread holder([&] {
            if (write) {
                auto guard = manager->stabilization->write();
                held.set_value();
                release.get_future().wait();
            } else {
                auto guard = manager->stabilization->read();
                held.set_value();
                release.get_future().wait();
            }
        });
        held.get_future().wait();
        const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
        release.set_value();
        holder.join();
        ASSERT_FALSE(result);
        EXPECT_TRUE(std::holds_alternative<CoreError::Unknown>(result.error().value)) << (write ? "write" : "read");
    }
    EXPECT_TRUE(manager->process_pixels<st::RGBA8>(0, frames.buffers));
}

TEST_F(ProcessPixels, PrefersTheThreadsOpenClBackEnd) {
    std::vector<std::size_t> drawing;
    auto backend = std::make_unique<FakeOpenCl>();
    backend->drawing_sizes = &drawing;
    manager->stabilization->write()->overlay_buffer.buffer.data.assign(16, 0);
    st::cached_opencl().put(key_of(0, frames.buffers), std::move(backend));

    for (int i = 0; i < 3; ++i) {
        const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
        ASSERT_TRUE(result) << result.error().debug_text();
        EXPECT_EQ(result->backend, "OpenCL");
    }
    EXPECT_EQ(manager->stabilization->read()->back_end_state.kind, st::BackEndState::Kind::OpenCL);
    // An empty overlay goes to the engine once, then not again until something is drawn.
    manager->stabilization->write()->overlay_buffer.buffer.dirty = true;
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(0, frames.buffers));
    EXPECT_EQ(drawing, (std::vector<std::size_t>{16, 0, 0, 16}));
    EXPECT_EQ(frames.out, std::vector<std::uint8_t>(frames.out.size(), 0));  // the fake wrote nothing
}

// A failed OpenCL run leaves the output unwritten: host buffers are rendered on the CPU
// instead, GPU buffers fail.
TEST_F(ProcessPixels, FailedOpenClRunIsNoSuccess) {
    const auto failing = [] {
        auto backend = std::make_unique<FakeOpenCl>();
        backend->fail = gpu::OpenClError{gpu::OpenClError::Kind::Runtime, "CL_INVALID_KERNEL_ARGS"};
        return backend;
    };
    // While the state records WebGPU (another thread's set-up) 8-bit blocks carry WebGPU's
    // scale of 1.0; the CPU must render with its own.
    const std::uint32_t key = key_of(0, frames.buffers);
    manager->stabilization->write()->back_end_state = {st::BackEndState::Kind::Wgpu, key};
    st::cached_opencl().put(key, failing());
    vbase::log::ScopedCapture capture;
    const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
    ASSERT_TRUE(result) << result.error().debug_text();
    EXPECT_EQ(result->backend, "CPU");
    EXPECT_EQ(capture.find("OpenCL error undistort: Runtime(\"CL_INVALID_KERNEL_ARGS\")").size(), 1u);
    std::size_t bright = 0;
    for (std::size_t i = 0; i < frames.out.size(); i += 4) bright += frames.out[i] > 128;
    EXPECT_GT(bright, frames.out.size() / 4 / 8);  // a picture, not a black frame

    int texture = 0;
    frames.buffers.input.data = FrameBufferKind::DirectX11{&texture, nullptr, nullptr};
    st::cached_opencl().put(key_of(0, frames.buffers), failing());
    const auto gpu_result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
    ASSERT_FALSE(gpu_result);
    EXPECT_TRUE(std::holds_alternative<CoreError::Unknown>(gpu_result.error().value));
}

// A frame in GPU memory that a back end refused (its buffers do not hold it) reaches the host as
// the refusal's kind: at a frame, which keeps the back end for the next, and at the set-up, for
// every frame of the key.
TEST_F(ProcessPixels, RefusedGpuFramesReachTheCallerByTheirKind) {
    int texture = 0;
    frames.buffers.input.data = FrameBufferKind::DirectX11{&texture, nullptr, nullptr};
    const gpu::FrameRefusal short_buffer{.kind = gpu::FrameRefusal::Kind::BufferTooSmall,
                                         .found = {100, 0},
                                         .bound = {200, 0},
                                         .message = "The input buffer of 100 bytes ends before the 200 bytes"};
    std::vector<std::size_t> runs;
    {
        auto backend = std::make_unique<FakeOpenCl>();
        backend->drawing_sizes = &runs;
        backend->fail = gpu::OpenClError{gpu::OpenClError::Kind::ParamCheck, short_buffer.message, short_buffer};
        const std::uint32_t key = key_of(0, frames.buffers);
        manager->stabilization->write()->back_end_state = {st::BackEndState::Kind::OpenCL, key};
        st::cached_opencl().put(key, std::move(backend));
    }
    for (int frame = 0; frame < 2; ++frame) {
        const auto run = manager->process_pixels<st::RGBA8>(0, frames.buffers);
        ASSERT_FALSE(run);
        EXPECT_TRUE(std::holds_alternative<CoreError::BufferTooSmall>(run.error().value)) << run.error().debug_text();
    }
    EXPECT_EQ(runs.size(), 2u);  // not retired

    st::cached_opencl().clear();
    manager->stabilization->write()->back_end_state = st::BackEndState::none();
    int creations = 0;
    st::BackendCreators creators;
    creators.opencl = [&](const gpu::BackendInputs&, const gpu::OpenClTypeTexts&) {
        ++creations;
        const gpu::FrameRefusal stride{.kind = gpu::FrameRefusal::Kind::InvalidStride,
                                       .found = {250, 0},
                                       .bound = {256, 0},
                                       .message = "The input rows of 256 bytes do not fit a stride of 250"};
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(
            vbase::err(gpu::OpenClError{gpu::OpenClError::Kind::ParamCheck, stride.message, stride}));
    };
    const st::ScopedBackendCreators scoped(std::move(creators));
    for (int frame = 0; frame < 2; ++frame) {
        const auto run = manager->process_pixels<st::RGBA8>(0, frames.buffers);
        ASSERT_FALSE(run);
        const auto* error = std::get_if<CoreError::InvalidStride>(&run.error().value);
        ASSERT_NE(error, nullptr) << run.error().debug_text();
        EXPECT_EQ(error->stride, 250);
        EXPECT_EQ(error->width, 256);
    }
    EXPECT_EQ(creations, 1);
}

// A back end whose frame failed (a lost device, a dead queue) is dropped: the key's later
// frames render on the CPU without trying it, or logging, again, until the device changes.
TEST_F(ProcessPixels, FailedBackEndIsRetiredAndItsKeyRendersOnTheCpu) {
    vbase::log::ScopedCapture capture;
    std::vector<std::size_t> opencl_runs;
    {
        auto backend = std::make_unique<FakeOpenCl>();
        backend->drawing_sizes = &opencl_runs;
        backend->fail = gpu::OpenClError{gpu::OpenClError::Kind::Runtime, "CL_OUT_OF_RESOURCES"};
        const std::uint32_t key = key_of(0, frames.buffers);
        manager->stabilization->write()->back_end_state = {st::BackEndState::Kind::OpenCL, key};
        st::cached_opencl().put(key, std::move(backend));
    }
    int wgpu_runs = 0;
    HostFrames floats(16);
    {
        auto backend = std::make_unique<FakeWgpu>();
        backend->runs = &wgpu_runs;
        backend->fail = true;
        st::cached_wgpu().put(key_of(0, floats.buffers, st::PixelFormat<st::RGBAf>::kName), std::move(backend));
    }
    for (int frame = 0; frame < 3; ++frame) {
        const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
        ASSERT_TRUE(result) << result.error().debug_text();
        EXPECT_EQ(result->backend, "CPU");
    }
    EXPECT_EQ(opencl_runs.size(), 1u);
    EXPECT_EQ(capture.find("OpenCL error undistort").size(), 1u);

    const std::uint32_t floats_key = key_of(0, floats.buffers, st::PixelFormat<st::RGBAf>::kName);
    manager->stabilization->write()->back_end_state = {st::BackEndState::Kind::Wgpu, floats_key};
    for (int frame = 0; frame < 3; ++frame) {
        const auto result = manager->process_pixels<st::RGBAf>(0, floats.buffers);
        ASSERT_TRUE(result) << result.error().debug_text();
        EXPECT_EQ(result->backend, "CPU");
    }
    EXPECT_EQ(wgpu_runs, 1);
    EXPECT_EQ(capture.find("wgpu error undistort").size(), 1u);
    EXPECT_TRUE(capture.find("No cached wgpu found").empty());

    // Set-up skips a retired key, until a device change lets it try again.
    int creations = 0;
    st::BackendCreators creators;
    creators.opencl = [&](const gpu::BackendInputs&, const gpu::OpenClTypeTexts&) {
        ++creations;
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(
            vbase::err(gpu::OpenClError{gpu::OpenClError::Kind::NoUsableDevice, {}}));
    };
    const st::ScopedBackendCreators scoped(std::move(creators));
    const vbase_test::ScopedEnv no_wgpu("NO_WGPU", "1");
    manager->stabilization->write()->back_end_state = st::BackEndState::none();
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(0, frames.buffers));
    EXPECT_EQ(creations, 0);
    manager->stabilization->write()->pending_device = 0;  // past the empty device list: a reset
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(0, frames.buffers));
    EXPECT_EQ(creations, 1);
}

// Where no back end came up the CPU path is taken in silence. A record of a back end under
// this thread's key that this thread's cache does not hold (another thread's, which a thread
// started after it ended inherits with its identifier) makes the frame set its own up, once.
TEST_F(ProcessPixels, RecordedBackEndThisThreadLacksIsSetUpAgain) {
    int opencl_creations = 0, wgpu_creations = 0;
    st::BackendCreators creators;
    creators.opencl = [&](const gpu::BackendInputs&, const gpu::OpenClTypeTexts&) {
        ++opencl_creations;
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(
            vbase::err(gpu::OpenClError{gpu::OpenClError::Kind::NoUsableDevice, {}}));
    };
    creators.wgpu = [&](const gpu::BackendInputs&, const gpu::WgpuCreationValues&) {
        ++wgpu_creations;
        return vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError>(
            vbase::err(gpu::WgpuInitError{gpu::WgpuInitError::NoAvailableAdapter{}}));
    };
    const st::ScopedBackendCreators scoped(std::move(creators));
    vbase::log::ScopedCapture capture;
    for (const std::int64_t t : {0, 33'333}) {
        const auto result = manager->process_pixels<st::RGBA8>(t, frames.buffers);
        ASSERT_TRUE(result) << result.error().debug_text();
        EXPECT_EQ(result->backend, "CPU");
    }
    EXPECT_EQ(opencl_creations, 1);
    EXPECT_TRUE(capture.find("No cached wgpu found for key").empty());
    const std::uint32_t key = key_of(0, frames.buffers);
    for (const auto kind : {st::BackEndState::Kind::Wgpu, st::BackEndState::Kind::OpenCL}) {
        manager->stabilization->write()->back_end_state = {kind, key};
        const int before = opencl_creations;
        for (int frame = 0; frame < 2; ++frame) {
            const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
            ASSERT_TRUE(result) << result.error().debug_text();
            EXPECT_EQ(result->backend, "CPU");
        }
        EXPECT_EQ(opencl_creations, before + 1);
        EXPECT_EQ(manager->stabilization->read()->back_end_state.kind, st::BackEndState::Kind::None);
    }
    EXPECT_TRUE(capture.find("No cached wgpu found for key").empty());
    EXPECT_EQ(wgpu_creations, opencl_creations);  // each set-up tries both
}

TEST_F(ProcessPixels, WebGpuWhenThereIsNoOpenCl) {
    int runs = 0;
    HostFrames floats(16);
    auto backend = std::make_unique<FakeWgpu>();
    backend->runs = &runs;
    st::cached_wgpu().put(key_of(0, floats.buffers, st::PixelFormat<st::RGBAf>::kName), std::move(backend));
    const auto result = manager->process_pixels<st::RGBAf>(0, floats.buffers);
    ASSERT_TRUE(result) << result.error().debug_text();
    EXPECT_EQ(result->backend, "wgpu");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(manager->stabilization->read()->back_end_state.kind, st::BackEndState::Kind::Wgpu);
}

// Two render threads taking turns: every switch sets up again (the key names the thread),
// and each finds its own back end in its own cache after the first time.
TEST_F(ProcessPixels, AlternatingThreadsEachKeepTheirBackEnd) {
    std::atomic<int> created = 0;
    st::BackendCreators creators;
    creators.opencl = [&](const gpu::BackendInputs&, const gpu::OpenClTypeTexts&) {
        ++created;
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(std::make_unique<FakeOpenCl>());
    };
    const st::ScopedBackendCreators scoped(std::move(creators));

    std::mutex mutex;
    std::condition_variable turn_changed;
    int turn = 0;
    std::vector<std::string> backends(12);
    const auto worker = [&](int parity) {
        for (int frame = parity; frame < 12; frame += 2) {
            std::unique_lock lock(mutex);
            turn_changed.wait(lock, [&] { return turn == frame; });
            lock.unlock();
            HostFrames f;
            const auto result = manager->process_pixels<st::RGBA8>(frame * 33'333, f.buffers);
            backends[frame] = result ? std::string(result->backend) : result.error().debug_text();
            lock.lock();
            ++turn;
            turn_changed.notify_all();
        }
        st::cached_opencl().clear();
    };
    std::thread even(worker, 0), odd(worker, 1);
    even.join();
    odd.join();
    EXPECT_EQ(created.load(), 2);
    EXPECT_EQ(backends, std::vector<std::string>(12, "OpenCL"));
}

TEST_F(ProcessPixels, SetsUpAgainOnlyWhenTheKeyChanges) {
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(0, frames.buffers));
    manager->stabilization->write()->overlay_buffer.buffer.dirty = true;
    // Same thread, same buffers (a new pointer is the same key): no overlay pass.
    HostFrames again;
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(33'333, again.buffers));
    EXPECT_TRUE(manager->stabilization->read()->overlay_buffer.buffer.dirty);
    // Another thread has its own key, so it sets up and clears the overlay.
    std::thread([&] { ASSERT_TRUE(manager->process_pixels<st::RGBA8>(66'667, frames.buffers)); }).join();
    EXPECT_FALSE(manager->stabilization->read()->overlay_buffer.buffer.dirty);
}

TEST_F(ProcessPixels, FrameTimeOnTheClip) {
    struct Case {
        std::int32_t frame_offset;
        double fps;
        std::optional<double> fps_scale;
        std::int64_t host_us;
        std::int64_t clip_us;
    };
    const Case cases[] = {
        {2, 25.0, std::nullopt, 1'000'000, 1'080'000},
        {2, 25.0, 2.0, 1'000'000, 540'000},
        {3, 0.0, std::nullopt, 1'000'000, 1'000'000},  // no frame rate: no offset
        {-1, 30.0, std::nullopt, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        auto m = small_manager();
        {
            auto p = m->params->write();
            p->frame_offset = c.frame_offset;
            p->fps = c.fps;
            p->fps_scale = c.fps_scale;
        }
        ASSERT_TRUE(m->process_pixels<st::RGBA8>(c.host_us, frames.buffers));
        // A set-up keeps the frame's transform under its clip time.
        EXPECT_TRUE(m->stabilization->read()->frame_params_cache.contains(c.clip_us)) << c.host_us << " " << c.fps;
    }
}

TEST_F(ProcessPixels, CachedFramesAreBoundedAndCheckedAgainstTheBuffers) {
    // Two render threads taking turns set up at every frame.
    for (std::int64_t frame = 0; frame < 40; ++frame) {
        const std::int64_t t = frame * 33'333;
        if (frame % 2) {
            std::thread([&] { ASSERT_TRUE(manager->process_pixels<st::RGBA8>(t, frames.buffers)); }).join();
        } else {
            ASSERT_TRUE(manager->process_pixels<st::RGBA8>(t, frames.buffers));
        }
    }
    EXPECT_LE(manager->stabilization->read()->frame_params_cache.size(), st::kFrameParamsCacheCapacity);

    // The same time with other strides: the cached entry is rebuilt.
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(5'000'000, frames.buffers));
    vbase::log::ScopedCapture capture;
    frames.restride(kW * 4 + 64);
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(5'000'000, frames.buffers));
    EXPECT_EQ(capture.find("Stride mismatch (256 != 320 || 256 != 320)").size(), 1u);
    EXPECT_EQ(manager->stabilization->read()->frame_params_cache.peek(5'000'000)->kernel_params.stride, 320);
}

TEST_F(ProcessPixels, RecomputesWhatIsStaleFirst) {
    manager->params->write()->fov = 2.0;
    manager->request_full_recompute();
    const auto result = manager->process_pixels<st::RGBA8>(0, frames.buffers);
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->fov, 2.0);
    EXPECT_FALSE(manager->undistortion_stale.is_stale());
}

}  // namespace
